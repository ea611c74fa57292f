#include "screens/network_acceleration/network_acceleration_page.h"

#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/asset_bundle.h"
#include "engine/device_info.h"
#include "engine/registry.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/network_acceleration/faq_dialog.h"
#include "screens/network_acceleration/subpages/accelerator_settings_page.h"
#include "screens/network_acceleration/subpages/app_download_page.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "screens/network_acceleration/subpages/network_speed_indicator.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/network_acceleration/subpages/toolbox_page.h"
#include "screens/settings/settings_dialog.h"
#include "services/update_service.h"
#include "utils/endpoints.h"
#include "widgets/painted_widgets.h"
#include "widgets/icons.h"
#include "widgets/page_memory.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The app bar's title in the theme's primary colour, read again on a theme change.
void tintWithPrimary(QWidget *title)
{
    QPalette palette = title->palette();
    palette.setColor(QPalette::ButtonText, engine::AppTheme::current().primary);
    title->setPalette(palette);
}

using engine::t;

struct Entry {
    const char *key;
    const char *icon;
};
const Entry kEntries[] = {
    {"network_acceleration.sidebar.control_panel", "view-dashboard"},
    {"network_acceleration.sidebar.rule_editor", "format-list-bulleted"},
    {"network_acceleration.sidebar.network_settings", "settings"},
    {"network_acceleration.sidebar.toolbox", "wrench"},
    {"network_acceleration.sidebar.app_download", "download"},
};

} // namespace

// ---- app icon

_AppIconButton::_AppIconButton(std::function<void()> onTap, const QString &tooltip, QWidget *parent)
    : QLabel(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("appIconButton"));
    setPixmap(engine::AssetBundle::pixmap(QStringLiteral("assets/icons/Icon-mac-128.png"))
                  .scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    setFixedSize(76, 76);
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
}

void _AppIconButton::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!m_hovered)
        return;
    QColor border = engine::AppTheme::current().primary;
    border.setAlphaF(0.6f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 18, 18);
}

void _AppIconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QLabel::enterEvent(event);
}

void _AppIconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QLabel::leaveEvent(event);
}

void _AppIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_onTap)
        m_onTap();
}

// ---- page

NetworkAccelerationPage::NetworkAccelerationPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("NetworkAccelerationPage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_appBar = new QWidget(this);
    m_appBar->setObjectName(QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(m_appBar);
    auto *menu = new QToolButton(m_appBar);
    menu->setObjectName(QStringLiteral("drawerButton"));
    icons::setIcon(menu, QStringLiteral("menu"), 22);
    menu->setAutoRaise(true);
    connect(menu, &QToolButton::clicked, this, &NetworkAccelerationPage::openDrawer);
    bar->addWidget(menu);
    m_appBarTitle = new QPushButton(m_appBar);
    m_appBarTitle->setObjectName(QStringLiteral("appBarTitle"));
    m_appBarTitle->setFlat(true);
    connect(m_appBarTitle, &QPushButton::clicked, this, [this] { _clickToDashPage(); });
    bar->addWidget(m_appBarTitle, 1);
    auto *help = new QToolButton(m_appBar);
    help->setObjectName(QStringLiteral("helpButton"));
    icons::setIcon(help, QStringLiteral("help-circle-outline"), 22);
    help->setToolTip(QStringLiteral("Help"));
    help->setAutoRaise(true);
    connect(help, &QToolButton::clicked, this, [this] { _showFAQ(); });
    bar->addWidget(help);
    m_appBar->hide();
    root->addWidget(m_appBar);
    connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, this, [this] {
        _styleEntries();
        tintWithPrimary(m_appBarTitle);
        for (auto *gift : findChildren<QToolButton *>(QStringLiteral("referralButton")))
            _styleReferralButton(gift);
        // The page on screen took the theme's colours into its style sheets as it was
        // built: it is built again (queued: after whatever else follows the theme).
        QMetaObject::invokeMethod(this, &NetworkAccelerationPage::_rebuildCurrentPage, Qt::QueuedConnection);
    });
    // A change of language shows at once in the sidebar and the app bar.
    if (auto *translations = engine::find<TranslationController>())
        translations->currentLocale.listen(this, [this](const QString &) {
            // Queued: the locale changes before its table is in place.
            QMetaObject::invokeMethod(this, &NetworkAccelerationPage::retranslate, Qt::QueuedConnection);
        });

    m_row = new QHBoxLayout;
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);
    m_leftGap = new QWidget(this);
    m_leftGap->setFixedWidth(8);
    m_rightGap = new QWidget(this);
    m_rightGap->setFixedWidth(6);
    m_sidebar = _buildSidebar();
    m_pageArea = new QWidget(this);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_row->addWidget(m_leftGap);
    m_row->addWidget(m_sidebar);
    m_row->addWidget(m_pageArea, 1);
    m_row->addWidget(m_rightGap);
    root->addLayout(m_row, 1);

    // The drawer lies over the page with a scrim behind it.
    m_drawerScrim = new QWidget(this);
    m_drawerScrim->setObjectName(QStringLiteral("drawerScrim"));
    m_drawerScrim->setStyleSheet(QStringLiteral("background: rgba(0,0,0,90);"));
    m_drawerScrim->hide();
    m_drawer = new QFrame(this);
    m_drawer->setObjectName(QStringLiteral("drawer"));
    m_drawer->setAutoFillBackground(true);
    auto *drawerLayout = new QVBoxLayout(m_drawer);
    drawerLayout->setContentsMargins(0, 0, 0, 0);
    m_drawer->hide();
    auto *scrimButton = new QPushButton(m_drawerScrim);
    scrimButton->setObjectName(QStringLiteral("drawerScrimButton"));
    scrimButton->setFlat(true);
    scrimButton->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    connect(scrimButton, &QPushButton::clicked, this, [this] { _closeDrawerIfNeeded(); });

    retranslate();
    selectIndex(0);
    // The layout is chosen by the first resize: before it the page has no width of
    // its own yet, and moving the sidebar into the drawer and back costs a re-polish.
    _initializeApp();
}

QCoro::Task<> NetworkAccelerationPage::_initializeApp()
{
    QPointer<NetworkAccelerationPage> self(this);
    bool needUpdate = false;
    if (UpdateService *updates = engine::find<UpdateService>())
        needUpdate = co_await updates->isNeedUpdate();
    if (!self)
        co_return;
    _needUpdate = needUpdate;
    _appVersion = engine::PackageInfo::version();
    m_version->setText(_appVersion);
    if (m_updateButton)
        m_updateButton->setVisible(_needUpdate);
    if (m_updateGap)
        m_updateGap->setVisible(_needUpdate);
    co_return;
}

QWidget *NetworkAccelerationPage::_buildPage(int index)
{
    switch (index) {
    case 1:
        return new RuleEditorPage;
    case 2:
        return new AcceleratorSettingsPage;
    case 3:
        return new ToolboxPage;
    case 4:
        return new AppDownloadPage;
    default:
        return new ControlPanelPage;
    }
}

QWidget *NetworkAccelerationPage::_buildSidebar()
{
    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(8, 16, 8, 0);
    column->setSpacing(4);
    column->addWidget(new _AppIconButton([this] { _clickToHomeURLPage(); }, t("network_acceleration.click_to_home"), sidebar),
                      0, Qt::AlignHCenter);
    m_appName = new QLabel(sidebar);
    m_appName->setObjectName(QStringLiteral("sidebarAppName"));
    m_appName->setAlignment(Qt::AlignCenter);
    QFont nf = m_appName->font();
    nf.setBold(true);
    nf = engine::scaledFont(nf, 1.3);
    m_appName->setFont(nf);
    column->addWidget(m_appName);
    m_version = new QLabel(_appVersion, sidebar);
    m_version->setObjectName(QStringLiteral("sidebarVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    column->addWidget(m_version);
    auto *divider = new QFrame(sidebar);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    for (int i = 0; i < 5; ++i) {
        auto *entry = new FlatTextButton(12, 10, sidebar);
        entry->setObjectName(QStringLiteral("sidebarEntry_%1").arg(i));
        entry->setCheckable(true);
        entry->setCursor(Qt::PointingHandCursor);
        entry->setMinimumHeight(40);
        icons::setIcon(entry, QString::fromLatin1(kEntries[i].icon), 20);
        connect(entry, &QPushButton::clicked, this, [this, i] {
            selectIndex(i);
            _closeDrawerIfNeeded();
        });
        column->addWidget(entry);
        m_entries.append(entry);
    }
    column->addStretch(1);
    // The footer keeps its own gaps: the entries' spacing does not reach into it.
    auto *footer = new QWidget(sidebar);
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    auto *rows = new QVBoxLayout(footer);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_updateButton = _buildUpdateButton(true);
    m_updateButton->setVisible(false);
    rows->addWidget(m_updateButton);
    m_updateGap = new QWidget(footer);
    m_updateGap->setObjectName(QStringLiteral("updateGap"));
    m_updateGap->setFixedHeight(6);
    m_updateGap->setVisible(false);
    rows->addWidget(m_updateGap);
    rows->addWidget(_buildSettingsButton(true));
    rows->addSpacing(6);
    m_speed = new NetworkSpeedIndicator(true, footer);
    rows->addWidget(m_speed);
    rows->addSpacing(20);
    column->addWidget(footer);
    return sidebar;
}

QWidget *NetworkAccelerationPage::_buildSettingsButton(bool extended)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *settings = new FlatTextButton(6, 8, row);
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setText(extended ? t("settings.title") : QString());
    icons::setIcon(settings, QStringLiteral("settings"), 20);
    settings->setCursor(Qt::PointingHandCursor);
    connect(settings, &QPushButton::clicked, this, [this] { showSettingsDialog(this, 2); });
    layout->addWidget(settings, 1);
    auto *gift = new QToolButton(row);
    gift->setObjectName(QStringLiteral("referralButton"));
    icons::setIcon(gift, QStringLiteral("gift"), 20);
    gift->setToolTip(t("referral_page.title"));
    gift->setAutoRaise(true);
    gift->setCursor(Qt::PointingHandCursor);
    _styleReferralButton(gift);
    connect(gift, &QToolButton::clicked, this, [this] { showSettingsDialog(this, 1); });
    layout->addWidget(gift);
    return row;
}

QWidget *NetworkAccelerationPage::_buildUpdateButton(bool extended)
{
    auto *button = new QPushButton(this);
    button->setObjectName(QStringLiteral("updateButton"));
    button->setText(extended ? t("update_service.update_now") : QString());
    icons::setIcon(button, QStringLiteral("refresh"), 18, Qt::white);
    const QColor primary = engine::AppTheme::current().primary;
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; border-radius: 8px; padding: 8px;"
                                         " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2); }")
                              .arg(primary.name(), primary.lighter(130).name()));
    // Offered again on every press, even when this run already offered it.
    connect(button, &QPushButton::clicked, this, [] {
        if (UpdateService *updates = engine::find<UpdateService>()) {
            updates->updateShown = false;
            updates->checkForUpdates();
        }
    });
    return button;
}

void NetworkAccelerationPage::_styleReferralButton(QToolButton *button)
{
    // Flat like the settings button: the on-surface colour at 7 % while hovered, 12 % while pressed.
    QColor onSurface = engine::AppTheme::current().onSurface;
    if (!onSurface.isValid())
        onSurface = palette().color(QPalette::WindowText);
    auto tint = [onSurface](double alpha) {
        QColor c = onSurface;
        c.setAlphaF(alpha);
        return c.name(QColor::HexArgb);
    };
    button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 8px; padding: 6px; }"
                                         " QToolButton:hover { background: %1; } QToolButton:pressed { background: %2; }")
                              .arg(tint(0.07), tint(0.12)));
}

// Texts only: the icons, their sizes and colours are the builders' and follow the theme themselves.
void NetworkAccelerationPage::retranslate()
{
    for (auto *settings : findChildren<QPushButton *>(QStringLiteral("settingsButton")))
        settings->setText(t("settings.title"));
    for (auto *gift : findChildren<QToolButton *>(QStringLiteral("referralButton")))
        gift->setToolTip(t("referral_page.title"));
    for (auto *update : findChildren<QPushButton *>(QStringLiteral("updateButton")))
        update->setText(t("update_service.update_now"));
    m_appName->setText(t("appName"));
    m_appBarTitle->setText(t("appName"));
    tintWithPrimary(m_appBarTitle);
    QFont titleFont = m_appBarTitle->font();
    titleFont.setBold(true);
    m_appBarTitle->setFont(titleFont);
    for (int i = 0; i < m_entries.size(); ++i)
        m_entries[i]->setText(t(kEntries[i].key));
    // The page on screen reads its texts when it is built: it is built again in the new language.
    if (m_current && m_builtLocale != engine::Translations::localeCode())
        _rebuildCurrentPage();
}

void NetworkAccelerationPage::_rebuildCurrentPage()
{
    if (!m_current)
        return;
    // With what the user typed, chose and opened on it.
    const PageMemory memory = PageMemory::of(m_current);
    delete m_current.data();
    selectIndex(m_selected);
    memory.giveTo(m_current);
}

void NetworkAccelerationPage::selectIndex(int index)
{
    if (index < 0 || index > 4)
        index = 0;
    // Selecting the entry already shown keeps its page as it is. Otherwise no page
    // keeps state across the change: the one shown goes, with its timers and
    // subscriptions, and the selected one starts afresh.
    if (m_current && index == m_selected) {
        _styleEntries();
        return;
    }
    delete m_current.data();
    m_selected = index;
    m_builtLocale = engine::Translations::localeCode();
    QWidget *page = _buildPage(index);
    page->setParent(m_pageArea);
    m_pageLayout->addWidget(page);
    m_current = page;
    m_current->show();
    _styleEntries();
}

void NetworkAccelerationPage::_styleEntries()
{
    // The entries paint themselves in the theme's colours: a repaint restyles them.
    for (int i = 0; i < m_entries.size(); ++i) {
        m_entries[i]->setChecked(i == m_selected);
        m_entries[i]->update();
    }
}

void NetworkAccelerationPage::_clickToDashPage() { selectIndex(0); }

void NetworkAccelerationPage::_clickToHomeURLPage()
{
    engine::UrlLauncher::launch(QUrl(Endpoints::get(QStringLiteral("makerWebSite"))), engine::LaunchMode::externalBrowser);
}

bool NetworkAccelerationPage::isDrawerOpen() const { return m_drawer->isVisible(); }

void NetworkAccelerationPage::openDrawer()
{
    if (!m_narrow)
        return;
    m_drawerScrim->setGeometry(rect());
    m_drawerScrim->findChild<QPushButton *>()->setGeometry(m_drawerScrim->rect());
    m_drawer->setGeometry(0, 0, kSidebarWidth + 16, height());
    m_drawerScrim->show();
    m_drawerScrim->raise();
    m_drawer->show();
    m_drawer->raise();
}

void NetworkAccelerationPage::_closeDrawerIfNeeded()
{
    if (m_drawer->isVisible()) {
        m_drawer->hide();
        m_drawerScrim->hide();
    }
}

void NetworkAccelerationPage::_showFAQ() { FaqDialog::showFAQ(); }

void NetworkAccelerationPage::applyWidth()
{
    const bool narrow = width() < kNarrowBreakpoint;
    if (narrow == m_narrow && m_sidebar->parentWidget() == (narrow ? static_cast<QWidget *>(m_drawer) : static_cast<QWidget *>(this)))
        return;
    m_narrow = narrow;
    m_appBar->setVisible(narrow);
    m_leftGap->setVisible(!narrow);
    m_rightGap->setVisible(!narrow);
    // Beside the sidebar a page may ask for no more width than leaves the
    // window one pixel short of the breakpoint: a wider page (the rule
    // editor's two columns) would hold the window above it, out of the drawer
    // layout. In the drawer layout the page's own minimum counts again.
    m_pageArea->setMinimumWidth(narrow ? 0
                                       : kNarrowBreakpoint - 1 - kSidebarWidth - m_leftGap->minimumWidth()
                                             - m_rightGap->minimumWidth());
    if (narrow) {
        m_row->removeWidget(m_sidebar);
        m_sidebar->setParent(m_drawer);
        m_drawer->layout()->addWidget(m_sidebar);
        m_sidebar->show();
    } else {
        _closeDrawerIfNeeded();
        m_drawer->layout()->removeWidget(m_sidebar);
        m_sidebar->setParent(this);
        m_row->insertWidget(1, m_sidebar);
        m_sidebar->show();
    }
}

void NetworkAccelerationPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
    if (m_drawer->isVisible()) {
        m_drawerScrim->setGeometry(rect());
        m_drawer->setGeometry(0, 0, kSidebarWidth + 16, height());
    }
}
