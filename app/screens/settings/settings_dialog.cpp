#include "screens/settings/settings_dialog.h"

#include "engine/app_host.h"
#include "controllers/translation_controller.h"
#include "engine/dialogs.h"
#include "engine/registry.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/settings/about_page.h"
#include "screens/settings/app_settings_page.h"
#include "screens/settings/referral_page.h"
#include "screens/settings/user_profile_page.h"
#include "services/event_logging_service.h"
#include "widgets/icons.h"
#include "widgets/page_memory.h"
#include "widgets/reading_order.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

struct RailEntry {
    const char *label; // fixed, not translated
    const char *icon;
};

constexpr RailEntry kRailEntries[] = {
    {"用户信息", "account-circle"},
    {"邀请好友", "gift"},
    {"应用设置", "settings"},
    {"关于", "information-outline"},
};

QWidget *pageFor(int index)
{
    switch (index) {
    case 0:
        return new UserProfilePage;
    case 1:
        return new ReferralPage;
    case 3:
        return new AboutPage;
    default:
        return new AppSettingsPage;
    }
}

QCoro::Task<> runDialog(SettingsDialog *dialog, engine::DialogOptions options)
{
    co_await engine::Dialogs::show(dialog, std::move(options));
}

} // namespace

void showSettingsDialog(QWidget *context, int index)
{
    Q_UNUSED(context);
    QMainWindow *window = engine::AppHost::instance().window();
    // Decided once, at opening: a resize later changes the layout, never this.
    const bool dismissible = window->width() >= engine::kDialogFillBreakpoint;
    auto *dialog = new SettingsDialog(index);
    dialog->setDismissible(dismissible);
    engine::DialogOptions options;
    options.barrierDismissible = dismissible;
    // The dialog covers the window and lays its card out itself, so that a resize can switch the layout.
    options.fillWindow = true;
    runDialog(dialog, std::move(options));
}

SettingsDialog::SettingsDialog(int index, QWidget *parent) : QFrame(parent), m_selected(index)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setAttribute(Qt::WA_StyledBackground, false);

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("settingsCard"));
    m_card->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(buildRail());
    m_pageArea = new QWidget(m_card);
    m_pageArea->setObjectName(QStringLiteral("settingsPageArea"));
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_pageArea, 1);
    column->addLayout(body, 1);

    connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, this, [this] {
        restyleRail();
        layoutCard();
        // The page took the theme's colours as it was built: built again, as it was
        // left (queued: the switch or list that changed the theme is still at work).
        QMetaObject::invokeMethod(this, [this] {
            if (!m_page)
                return;
            const PageMemory memory = PageMemory::of(m_page);
            select(m_selected);
            memory.giveTo(m_page);
        }, Qt::QueuedConnection);
    });

    // A language chosen on the app settings page relabels the header at once;
    // queued, since the locale changes before its table is in place.
    if (auto *translations = engine::find<TranslationController>())
        translations->currentLocale.listen(this, [this](const QString &) {
            QMetaObject::invokeMethod(this, &SettingsDialog::retranslate, Qt::QueuedConnection);
        });

    EventLoggingService::instance().logEvent(QStringLiteral("inAPPSetting"));
    select(index);
}

QWidget *SettingsDialog::buildHeader()
{
    auto *header = new QFrame(m_card);
    header->setObjectName(QStringLiteral("settingsHeader"));
    header->setFixedHeight(kHeaderHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 8, 0);
    auto *icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("settingsHeaderIcon"));
    icons::setIcon(icon, QStringLiteral("settings"), 20, engine::AppTheme::current().primary);
    // In the primary colour of whichever theme is on.
    connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, icon,
            [icon] { icons::setIcon(icon, QStringLiteral("settings"), 20, engine::AppTheme::current().primary); });
    row->addWidget(icon);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    row->addWidget(m_title, 1);
    m_close = new QToolButton(header);
    m_close->setObjectName(QStringLiteral("settingsClose"));
    icons::setIcon(m_close, QStringLiteral("close"), 18);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    // Every setting applies at once: closing is both what Escape and what Enter do.
    engine::Dialogs::markCancel(m_close);
    engine::Dialogs::markDefault(m_close);
    connect(m_close, &QToolButton::clicked, this, [this] { engine::Dialogs::close(this); });
    row->addWidget(m_close);
    retranslate();
    return header;
}

void SettingsDialog::retranslate()
{
    m_title->setText(engine::tr(QStringLiteral("settings.title")));
    m_close->setToolTip(engine::tr(QStringLiteral("common.actions.close")));
}

QWidget *SettingsDialog::buildRail()
{
    auto *rail = new QWidget(m_card);
    rail->setObjectName(QStringLiteral("settingsRail"));
    // The rail stays collapsed: only the icons show, the labels are tooltips.
    rail->setFixedWidth(kRailWidth);
    auto *column = new QVBoxLayout(rail);
    column->setContentsMargins(6, 0, 6, 0);
    column->setSpacing(4);
    column->addSpacing(40);
    for (int i = 0; i < int(std::size(kRailEntries)); ++i) {
        auto *entry = new QToolButton(rail);
        entry->setObjectName(QStringLiteral("settingsRail%1").arg(i));
        icons::setIcon(entry, QString::fromLatin1(kRailEntries[i].icon), 22);
        entry->setToolTip(QString::fromUtf8(kRailEntries[i].label));
        entry->setAccessibleName(QString::fromUtf8(kRailEntries[i].label));
        entry->setFixedSize(kRailWidth - 12, 40);
        entry->setCursor(Qt::PointingHandCursor);
        connect(entry, &QToolButton::clicked, this, [this, i] {
            // The shown page stays: only a change of selection makes a new one.
            if (i != m_selected || !m_page)
                select(i);
        });
        column->addWidget(entry);
        m_entries.append(entry);
    }
    column->addStretch(1);
    // The selection is a highlight behind the entries that slides to the chosen one.
    m_railIndicator = new QFrame(rail);
    m_railIndicator->setObjectName(QStringLiteral("settingsRailIndicator"));
    m_railIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_railIndicator->lower();
    m_railIndicator->hide();
    rail->installEventFilter(this);
    return rail;
}

void SettingsDialog::moveRailIndicator(bool animate)
{
    if (!m_railIndicator || m_selected < 0 || m_selected >= m_entries.size())
        return;
    const QRect target = m_entries[m_selected]->geometry();
    if (m_railAnimation)
        m_railAnimation->stop();
    if (!animate || !m_railIndicator->isVisible() || target.isEmpty()) {
        m_railIndicator->setGeometry(target);
        m_railIndicator->setVisible(!target.isEmpty());
        return;
    }
    if (!m_railAnimation) {
        m_railAnimation = new QPropertyAnimation(m_railIndicator, "geometry", this);
        m_railAnimation->setDuration(kRailAnimationMs);
        m_railAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    }
    m_railAnimation->setStartValue(m_railIndicator->geometry());
    m_railAnimation->setEndValue(target);
    m_railAnimation->start();
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Laid out or resized: the highlight follows its entry at once.
    if (m_railIndicator && watched == m_railIndicator->parent()
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        QTimer::singleShot(0, this, [self = QPointer<SettingsDialog>(this)] {
            if (self && !(self->m_railAnimation && self->m_railAnimation->state() == QAbstractAnimation::Running))
                self->moveRailIndicator(false);
        });
    return QFrame::eventFilter(watched, event);
}

void SettingsDialog::select(int index)
{
    m_selected = index;
    // A page keeps no state across switches.
    if (m_page)
        delete m_page.data();
    m_page = pageFor(index);
    m_page->setParent(m_pageArea);
    m_pageLayout->addWidget(m_page);
    m_page->show();
    restyleRail();
    moveRailIndicator(true);
}

void SettingsDialog::restyleRail()
{
    const engine::Theme &theme = engine::AppTheme::current();
    QColor tint = theme.primary;
    tint.setAlphaF(0.10);
    for (int i = 0; i < m_entries.size(); ++i) {
        const bool selected = i == m_selected;
        m_entries[i]->setProperty("selected", selected);
        icons::setIcon(m_entries[i], QString::fromLatin1(kRailEntries[i].icon), 22, selected ? theme.primary : theme.secondary);
        m_entries[i]->setStyleSheet(
            QStringLiteral("QToolButton { border: none; border-radius: 8px; font-size: 18px; color: %1; background: transparent; }")
                .arg((selected ? theme.primary : theme.secondary).name(QColor::HexArgb)));
    }
    if (m_railIndicator)
        m_railIndicator->setStyleSheet(QStringLiteral("#settingsRailIndicator { border-radius: 8px; background: %1; }")
                                           .arg(tint.name(QColor::HexArgb)));
    m_card->setStyleSheet(QStringLiteral("#settingsCard { background: %1; border-radius: %2px; }"
                                         " #settingsHeader { border-bottom: 1px solid %3; }")
                              .arg(theme.surface.name(), m_fillsWindow ? QStringLiteral("0") : QStringLiteral("8"),
                                   theme.outline.name()));
}

void SettingsDialog::layoutCard()
{
    const bool fill = width() < engine::kDialogFillBreakpoint;
    if (fill != m_fillsWindow) {
        m_fillsWindow = fill;
        restyleRail();
    }
    if (fill) {
        m_card->setGeometry(rect());
        return;
    }
    const QSize room = size() - QSize(2 * kMargin, 2 * kMargin);
    QRect geometry(QPoint(0, 0), QSize(kWidth, kHeight).boundedTo(room).expandedTo(QSize(1, 1)));
    geometry.moveCenter(rect().center());
    m_card->setGeometry(geometry);
}

void SettingsDialog::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    layoutCard();
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Outside the card the barrier's shade shows through.
    setAutoFillBackground(false);
    layoutCard();
    // It opens on the first control of the page shown, not on the first list further
    // down it; asked before the dialog gives the focus to its first field. (The page's
    // scroll area takes the focus too, but is no control.)
    if (!std::exchange(m_focusedOnce, true))
        for (QWidget *w : ReadingOrder::controls(m_page))
            if (w->isVisibleTo(this) && w->isEnabled() && !qobject_cast<QScrollArea *>(w)) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
}

void SettingsDialog::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_card->geometry().contains(event->position().toPoint()) && m_dismissible)
        engine::Dialogs::close(this);
}
