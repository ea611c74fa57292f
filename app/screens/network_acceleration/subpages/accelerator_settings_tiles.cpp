#include "screens/network_acceleration/subpages/accelerator_settings_tiles.h"

#include "engine/theme.h"
#include "widgets/icons.h"
#include "widgets/two_line_label.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QResizeEvent>

SettingsSwitch::SettingsSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    const engine::Theme &theme = engine::AppTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = isChecked() ? theme.primary : theme.outline;
    if (!isEnabled())
        track.setAlpha(90);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const qreal d = r.height() - 6;
    const qreal x = isChecked() ? r.right() - 3 - d : r.left() + 3;
    painter.setBrush(isChecked() ? theme.onPrimary : theme.surface);
    painter.drawEllipse(QRectF(x, r.top() + 3, d, d));
}

SettingsTile::SettingsTile(const QString &icon, const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(16, 10, 16, 10);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(6);

    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("tileIcon"));
    icons::setIcon(iconLabel, icon, 20, engine::AppTheme::current().primary);
    iconLabel->setFixedWidth(24);
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto *texts = new QWidget(this);
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_title = new QLabel(title, texts);
    m_title->setObjectName(QStringLiteral("tileTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_descriptionText = description;
    m_description = new QLabel(description, texts);
    m_description->setObjectName(QStringLiteral("tileDescription"));
    m_description->setWordWrap(true);
    QFont small = m_description->font();
    small = engine::scaledFont(small, 0.85);
    m_description->setFont(small);
    column->addWidget(m_title);
    column->addWidget(m_description);

    m_controlBox = new QWidget(this);
    m_controlBox->setObjectName(QStringLiteral("tileControls"));
    m_controls = new QHBoxLayout(m_controlBox);
    m_controls->setContentsMargins(0, 0, 0, 0);
    m_controls->setSpacing(8);

    m_grid->addWidget(iconLabel, 0, 0);
    m_grid->addWidget(texts, 0, 1);
    m_grid->setColumnStretch(1, 1);
    place(false);
}

void SettingsTile::setAdaptive(bool adaptive, bool twoLineDescription)
{
    m_adaptive = adaptive;
    if (twoLineDescription && !m_twoLineDescription)
        m_description->installEventFilter(this);
    m_twoLineDescription = twoLineDescription;
    place(adaptive && width() < kNarrowWidth);
}

bool SettingsTile::eventFilter(QObject *watched, QEvent *event)
{
    // The description's own width decides where it is cut; it has it only after the tile's layout ran.
    if (watched == m_description && event->type() == QEvent::Resize && m_narrow && m_twoLineDescription)
        cutDescription();
    return QWidget::eventFilter(watched, event);
}

void SettingsTile::cutDescription()
{
    const QString shown = m_description->width() > 0
                              ? twoLines(m_descriptionText, m_description->font(), m_description->width())
                              : m_descriptionText;
    if (shown != m_description->text())
        m_description->setText(shown);
}

void SettingsTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = m_adaptive && event->size().width() < kNarrowWidth;
    if (narrow != m_narrow)
        place(narrow);
}

void SettingsTile::place(bool narrow)
{
    m_narrow = narrow;
    m_grid->removeWidget(m_controlBox);
    if (narrow)
        m_grid->addWidget(m_controlBox, 1, 1);
    else
        m_grid->addWidget(m_controlBox, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    // Narrow: the description is cut to two lines with an ellipsis so the controls stay in view.
    if (!m_twoLineDescription)
        return;
    if (narrow) {
        m_description->setMaximumHeight(m_description->fontMetrics().lineSpacing() * 2 + 2);
        cutDescription();
    } else {
        m_description->setMaximumHeight(QWIDGETSIZE_MAX);
        m_description->setText(m_descriptionText);
    }
}
