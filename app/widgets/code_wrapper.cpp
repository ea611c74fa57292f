#include "widgets/code_wrapper.h"

#include "engine/translations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kRadius = 8;

QIcon copyIcon(const QColor &color)
{
    const qreal dpr = 2;
    QPixmap pixmap(QSize(18, 18) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(6.5, 6.5, 9, 10), 1.5, 1.5);
    QPainterPath back;
    back.moveTo(3.5, 12.5);
    back.lineTo(3.5, 3.5);
    back.quadTo(3.5, 2.5, 4.5, 2.5);
    back.lineTo(11.5, 2.5);
    p.drawPath(back);
    return QIcon(pixmap);
}

} // namespace

CodeWrapper::CodeWrapper(QWidget *codeView, QString code, QString language, const MarkdownStyle &style,
                         QWidget *parent)
    : QWidget(parent)
    , m_code(std::move(code))
    , m_language(std::move(language))
    , m_style(style)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 8);
    outer->setSpacing(0);

    m_header = new QWidget(this);
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    m_label = new QLabel(m_language, m_header);
    m_label->setTextFormat(Qt::PlainText); // the fence's tag comes with the document
    m_label->setFont(MarkdownStyle::fontOfSize(12, true));
    QPalette labelPalette = m_label->palette();
    labelPalette.setColor(QPalette::WindowText, foreground());
    m_label->setPalette(labelPalette);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(foreground().name(QColor::HexArgb)));
    row->addWidget(m_label);
    row->addStretch(1);
    m_copy = new QToolButton(m_header);
    m_copy->setAutoRaise(true);
    m_copy->setIcon(copyIcon(foreground()));
    m_copy->setIconSize(QSize(18, 18));
    m_copy->setFixedSize(24, 24);
    m_copy->setCursor(Qt::PointingHandCursor);
    m_copy->setToolTip(engine::tr(QStringLiteral("markdown.code_wrapper.copyto_clipboard")));
    m_copy->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    connect(m_copy, &QToolButton::clicked, this, &CodeWrapper::copyToClipboard);
    row->addWidget(m_copy);
    outer->addWidget(m_header);

    auto *body = new QVBoxLayout();
    body->setContentsMargins(16, 16, 16, 16);
    codeView->setParent(this);
    body->addWidget(codeView);
    outer->addLayout(body);
}

QColor CodeWrapper::frameBackground() const
{
    if (m_style.dark)
        return QColor(0xFF1E1E1E);
    QColor c = m_style.surfaceVariant.isValid() ? m_style.surfaceVariant : m_style.surface;
    c.setAlphaF(0.5f);
    return c;
}

QColor CodeWrapper::frameBorder() const { return m_style.dark ? QColor(0xFF404040) : QColor(); }

QColor CodeWrapper::headerBackground() const
{
    if (m_style.dark)
        return QColor(0xFF2D2D2D);
    return m_style.surfaceVariant.isValid() ? m_style.surfaceVariant : m_style.surface;
}

QColor CodeWrapper::foregroundFor(const MarkdownStyle &style)
{
    if (style.dark)
        return QColor(0xFFD4D4D4);
    return style.onSurfaceVariant.isValid() ? style.onSurfaceVariant : style.onSurface;
}

QColor CodeWrapper::foreground() const { return foregroundFor(m_style); }

void CodeWrapper::copyToClipboard()
{
    // Nothing tells whether the clipboard took it.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_code);
}

void CodeWrapper::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 8.5, -0.5, -8.5);
    QPainterPath outline;
    outline.addRoundedRect(frame, kRadius, kRadius);
    p.fillPath(outline, frameBackground());

    const QRectF header(frame.left(), frame.top(), frame.width(), m_header->height());
    p.save();
    p.setClipPath(outline);
    p.fillRect(header, headerBackground());
    p.restore();
    if (m_style.dark) {
        p.setPen(QPen(QColor(0xFF404040), 1));
        p.drawLine(QPointF(header.left(), header.bottom()), QPointF(header.right(), header.bottom()));
    }
    const QColor border = frameBorder();
    if (border.isValid()) {
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
}
