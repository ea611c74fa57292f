#include "widgets/painted_widgets.h"

#include "engine/theme.h"
#include "widgets/icons.h"

#include <QLinearGradient>
#include <QPainter>

BadgeLabel::BadgeLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setAlignment(Qt::AlignCenter);
}

void BadgeLabel::setBadge(const QColor &fill, const QColor &textColour, qreal radius)
{
    m_fill = fill;
    m_textColour = textColour;
    m_radius = radius;
    update();
}

void BadgeLabel::paintEvent(QPaintEvent *)
{
    // Painted whole here: the theme resets widget palettes, so the text colour
    // is kept apart from the palette.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_fill.isValid() && m_fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    if (!pixmap().isNull()) {
        const QSizeF side = pixmap().deviceIndependentSize();
        painter.drawPixmap(QPointF((width() - side.width()) / 2, (height() - side.height()) / 2), pixmap());
        return;
    }
    if (text().isEmpty())
        return;
    painter.setFont(font());
    painter.setPen(m_textColour.isValid() ? m_textColour : palette().color(QPalette::WindowText));
    painter.drawText(rect(), int(alignment()) | Qt::TextSingleLine, text());
}

RoundedFrame::RoundedFrame(qreal radius, bool gradient, QWidget *parent)
    : QFrame(parent), m_radius(radius), m_gradient(gradient)
{
}

void RoundedFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    if (m_gradient) {
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, palette().color(QPalette::Base));
        fill.setColorAt(1, palette().color(QPalette::Window));
        painter.setBrush(fill);
    } else {
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(box, m_radius, m_radius);
}

HairLine::HairLine(Qt::Orientation orientation, int margin, QWidget *parent)
    : QWidget(parent), m_orientation(orientation), m_margin(margin)
{
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
}

void HairLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor mid = palette().color(QPalette::Mid);
    if (m_orientation == Qt::Horizontal) {
        painter.fillRect(QRect(m_margin, 0, qMax(0, width() - 2 * m_margin), height()), mid);
        return;
    }
    QLinearGradient fade(0, 0, 0, height());
    QColor clear = mid;
    clear.setAlpha(0);
    fade.setColorAt(0, clear);
    fade.setColorAt(0.5, mid);
    fade.setColorAt(1, clear);
    painter.fillRect(rect(), fade);
}

FlatTextButton::FlatTextButton(int padding, qreal radius, QWidget *parent)
    : QPushButton(parent), m_padding(padding), m_radius(radius)
{
    setFlat(true);
}

void FlatTextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = engine::AppTheme::current().primary.isValid() ? engine::AppTheme::current().primary
                                                                          : palette().color(QPalette::Highlight);
    QColor background(Qt::transparent);
    if (isChecked()) {
        background = primary;
        background.setAlphaF(0.12f);
    } else if (isDown()) {
        background = QColor(127, 127, 127, 31);
    } else if (underMouse()) {
        background = QColor(127, 127, 127, 18);
    }
    if (background.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    QFont f = font();
    f.setBold(isChecked());
    painter.setFont(f);
    const QColor ink = isChecked() ? primary : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    painter.setPen(ink);
    QRect textBox = rect().adjusted(m_padding, 0, -m_padding, 0);
    // A named icon before the text, in the text's colour.
    const QString iconName = property("iconName").toString();
    if (!iconName.isEmpty()) {
        const int side = iconSize().height();
        painter.drawPixmap(textBox.left(), (height() - side) / 2, icons::pixmap(iconName, side, ink));
        textBox.setLeft(textBox.left() + side + (text().isEmpty() ? 0 : 8));
    }
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(f).elidedText(text(), Qt::ElideRight, textBox.width()));
}

void FlatTextButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    update();
}

void FlatTextButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    update();
}

OutlinedToolButton::OutlinedToolButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
}

void OutlinedToolButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}
