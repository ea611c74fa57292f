#include "screens/network_acceleration/subpages/control_panel_page.h"

#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/frame_callbacks.h"
#include "screens/home_page/screen_waits.h"
#include "screens/network_acceleration/subpages/control_panel_connection.h"
#include "screens/network_acceleration/subpages/control_panel_dialogs.h"
#include "screens/network_acceleration/subpages/control_panel_marquee.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "services/background_service.h"
#include "services/event_logging_service.h"
#include "services/net_controller_event_bus.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"
#include "utils/sorvik_manager.h"
#include "widgets/card_style.h"
#include "utils/outside_url.h"
#include "widgets/painted_widgets.h"
#include "widgets/icons.h"
#include "widgets/two_line_label.h"

#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace {

using engine::t;

constexpr int kLookupErrorMs = 4000;
constexpr int kServerPageFadeMs = 300;

// Failure messages use the alert colour, not the theme's error colour.
void showAlertMessage(const QString &text, int durationMs)
{
    if (QWidget *message = engine::Messages::showBottomMessage(text, true, durationMs))
        message->setStyleSheet(QStringLiteral("QFrame#bottomMessage { background-color: %1; } QLabel { color: #FFFFFF; }").arg(CardStyle::kAlert));
}

} // namespace

// Not a child of the page: a connect under way goes on when the page is left.
ControlPanelPage::ControlPanelPage(QWidget *parent) : QWidget(parent), m_connection(new ControlPanelConnection)
{
    setObjectName(QStringLiteral("ControlPanelPage"));
    _connectFlowSignals();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    m_notice = new ControlPanelMarquee(this);
    connect(m_notice, &ControlPanelMarquee::tapped, this, [this] { _onNoticeMessageTap(); });
    auto *noticeRow = new QHBoxLayout;
    noticeRow->setContentsMargins(150, 0, 150, 0);
    noticeRow->addWidget(m_notice);
    layout->addLayout(noticeRow);
    // The status column is 500 pixels wide where the page has them and gives
    // way on a narrower page, so that the window can shrink into the drawer layout.
    auto *centred = new QHBoxLayout;
    centred->addStretch(0);
    centred->addWidget(_buildStatusCard(), 1);
    centred->addStretch(0);
    layout->addLayout(centred);
    layout->addStretch(1);
    layout->addWidget(_buildAllSelector());
    initState();
    redraw();
}

ControlPanelPage::~ControlPanelPage() { m_connection->release(); }

// ---- drawing

QWidget *ControlPanelPage::_buildStatusCard()
{
    auto *card = new QWidget(this);
    card->setMaximumWidth(500);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(0);
    m_status = new ControlPanelStatusButton(card);
    connect(m_status, &ControlPanelStatusButton::tapped, this, &ControlPanelPage::tapStatusButton);
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addSpacing(30);
    column->addWidget(_buildRunningInfo());
    return card;
}

QWidget *ControlPanelPage::_buildSelectorItem(const QString &name, const QString &icon, const QColor &colour)
{
    auto *item = new QPushButton(this);
    item->setObjectName(name);
    item->setFlat(true);
    item->setCursor(Qt::PointingHandCursor);
    item->setMinimumHeight(72);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(16, 10, 16, 10);
    auto *tile = new BadgeLabel(QString(), item);
    tile->setObjectName(name + QStringLiteral("Icon"));
    tile->setFixedSize(48, 48);
    QColor tint = colour;
    tint.setAlphaF(0.1);
    tile->setBadge(tint, colour, 12);
    tile->setPixmap(icons::pixmap(icon, 24, colour));
    row->addWidget(tile);
    auto *texts = new QVBoxLayout;
    auto *title = new QLabel(item);
    title->setObjectName(name + QStringLiteral("Title"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    texts->addWidget(title);
    auto *subtitle = new TwoLineLabel(item);
    subtitle->setObjectName(name + QStringLiteral("Subtitle"));
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(item);
    icons::setIcon(chevron, QStringLiteral("chevron-right"), 20);
    row->addWidget(chevron);
    return item;
}

QWidget *ControlPanelPage::_buildAllSelector()
{
    auto *card = new RoundedFrame(14, false, this);
    card->setObjectName(QStringLiteral("selectorCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    auto divider = [card] { return new HairLine(Qt::Horizontal, 12, card); };
    QWidget *server = _buildSelectorItem(QStringLiteral("serverSelector"), QStringLiteral("cloud"), QColor(0x21, 0x96, 0xF3));
    QWidget *rule = _buildSelectorItem(QStringLiteral("ruleModeSelector"), QStringLiteral("flag"), QColor(0x9C, 0x27, 0xB0));
    QWidget *mode = _buildSelectorItem(QStringLiteral("proxyModeSelector"), QStringLiteral("swap-horizontal"), CardStyle::orangeColour());
    connect(static_cast<QPushButton *>(server), &QPushButton::clicked, this, [this] { switchToServerListPage(); });
    connect(static_cast<QPushButton *>(rule), &QPushButton::clicked, this, [this] { _switchGlobalMode(!_isGlobalMode); });
    connect(static_cast<QPushButton *>(mode), &QPushButton::clicked, this, [this] { _switchProxyMethod(); });
    column->addWidget(server);
    column->addWidget(divider());
    column->addWidget(rule);
    column->addWidget(divider());
    column->addWidget(mode);
    return card;
}

QString ControlPanelPage::serverDisplayName(const ServerRecord &server)
{
    const QString custom = server.value(QStringLiteral("nameCustom")).toString();
    const QString name = server.value(QStringLiteral("namecn")).toString();
    return custom.isEmpty() ? name : SorvikManager::shownName(server);
}

QString ControlPanelPage::_getModeDescription() const
{
    return t(_isGlobalMode ? "controlpanelpage.Global_mode_description" : "controlpanelpage.Smart_mode_description");
}

void ControlPanelPage::_fillSelectors()
{
    auto set = [this](const QString &name, const QString &text) {
        if (auto *subtitle = findChild<TwoLineLabel *>(name))
            subtitle->setFullText(text);
        else if (auto *label = findChild<QLabel *>(name))
            label->setText(text);
    };
    set(QStringLiteral("serverSelectorTitle"), t("controlpanelpage.Server_selection"));
    set(QStringLiteral("serverSelectorSubtitle"),
        currentServer() ? t("controlpanelpage.Current_server") + QStringLiteral(": ") + serverDisplayName(*currentServer())
                       : t("controlpanelpage.Select_a_server_first"));
    set(QStringLiteral("ruleModeSelectorTitle"), t("controlpanelpage.Rule_mode"));
    set(QStringLiteral("ruleModeSelectorSubtitle"), _getModeDescription());
    if (auto *icon = findChild<BadgeLabel *>(QStringLiteral("ruleModeSelectorIcon")))
        icon->setPixmap(icons::pixmap(_isGlobalMode ? QStringLiteral("earth") : QStringLiteral("flag"), 24, icon->textColour()));
    set(QStringLiteral("proxyModeSelectorTitle"), t("controlpanelpage_fix.Proxy_mode"));
    set(QStringLiteral("proxyModeSelectorSubtitle"), _proxyModeName);
}

void ControlPanelPage::_fadeServerPage(bool in)
{
    // The server page and the panel cross-fade; the effect goes once the fade is done,
    // so that the page's long lists paint directly afterwards.
    QPointer<ServerSelectionPage> page(m_serverPage);
    if (!page)
        return;
    // Under the opaque page the panel's animations show nothing: they stop once it
    // is in, and go on as it begins to leave.
    if (!in)
        _setCovered(false);
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(in ? 0.0 : 1.0);
    page->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", page);
    fade->setDuration(kServerPageFadeMs);
    fade->setStartValue(in ? 0.0 : 1.0);
    fade->setEndValue(in ? 1.0 : 0.0);
    QPointer<ControlPanelPage> self(this);
    connect(fade, &QPropertyAnimation::finished, page, [self, page, in] {
        if (!page)
            return;
        if (in) {
            page->setGraphicsEffect(nullptr);
            if (self && self->m_serverPage == page)
                self->_setCovered(true);
        } else {
            page->hide();
            page->deleteLater();
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ControlPanelPage::_setCovered(bool covered)
{
    m_status->setCovered(covered);
    m_notice->setCovered(covered);
    // Out of sight, the panel's controls are out of Tab's way too.
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child != m_serverPage)
            child->setEnabled(!covered);
}

void ControlPanelPage::redraw()
{
    QString text;
    switch (connectionState()) {
    case ProxyConnectionState::connecting:
        text = t("controlpanelpage.Connecting");
        break;
    case ProxyConnectionState::connected:
        text = t("controlpanelpage.Connected");
        break;
    default:
        text = t("controlpanelpage.Disconnected");
    }
    m_status->setState(connectionState(), text);
    if (connectionState() != m_shownState) {
        m_shownState = connectionState();
        qCInfo(lcUi).noquote() << "shows" << proxyConnectionStateName(*m_shownState);
    }
    m_status->setScale(m_connection->disconnectAnimating() ? m_connection->statusScale() : 1.0);
    m_notice->setVisible(true);
    if (m_notice->text() != _noticeMessage)
        m_notice->setText(_noticeMessage);
    _fillRunningInfo();
    _fillSelectors();
}

// ---- start of a showing, status

void ControlPanelPage::initState()
{
    _initializeApp();
    _loadNoticeMessage();
    NetControllerEventBus::eventType().listen(this, [this](const int &value) {
        if (NetControllerEventBus::typeOf(value) != NetControllerEventProxyOrSignInChanged)
            return;
        ++m_statusLoadsPending;
        runAfterNextFrame(this, [this] { _loadProxyStatusAfter(kStatusReloadDelayMs); });
    });
}

void ControlPanelPage::_loadProxyStatusAfter(int delayMs)
{
    QPointer<ControlPanelPage> self(this);
    QTimer::singleShot(delayMs, this, [self] {
        if (self)
            self->_loadProxyStatus();
    });
}

QCoro::Task<> ControlPanelPage::_initializeApp()
{
    QPointer<ControlPanelPage> self(this);
    ++m_statusLoadsPending;
    _loadProxyStatusAfter(50);
    try {
        co_await ServerCoreManager::checkFirstRun();
        if (!self)
            co_return;
        const ServerRecord server = co_await ServerCoreManager::getServerById(
            Setting::selectedServer.get());
        if (!self)
            co_return;
        if (!server.isEmpty())
            m_connection->setServer(server);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "server load failed:" << e.what();
        if (!self)
            co_return;
    }
    co_await _loadProxyMode();
    if (!self)
        co_return;
    _showSorvikServers = Setting::showSorvikServers.get();
    _connectedCount = int(Setting::connectedCount.get());
    if (ProxyService::instance().isRunning()) {
        const QString info = co_await ProxyService::instance().getProxyIPInfo();
        if (!self)
            co_return;
        m_connection->setProxyIpInfo(info);
    }
    m_loaded = true;
    redraw();
}

QCoro::Task<> ControlPanelPage::_loadNoticeMessage()
{
    const QString text = BackgroundService::instance().getScrollingNoticeMessage();
    if (!text.isEmpty()) {
        _noticeMessage = text;
        redraw();
    }
    co_return;
}

QCoro::Task<> ControlPanelPage::_loadProxyStatus()
{
    QPointer<ControlPanelPage> self(this);
    const bool up = co_await m_connection->loadStatus();
    if (!self)
        co_return;
    --m_statusLoadsPending;
    if (up)
        SystemTrayService::instance().buildMenu();
}

void ControlPanelPage::_connectFlowSignals()
{
    connect(m_connection, &ControlPanelConnection::changed, this, &ControlPanelPage::redraw);
    connect(m_connection, &ControlPanelConnection::noServer, this,
            [] { engine::Messages::showBottomMessage(t("controlpanelpage.Select_a_server_first"), false, 2000); });
    connect(m_connection, &ControlPanelConnection::failed, this, [](const QString &message) { showAlertMessage(message, 3000); });
    connect(m_connection, &ControlPanelConnection::startRefused, this, [](const QString &error) {
        ControlPanelDialogs::showStartFailed(engine::tr(QStringLiteral("controlpanelpage_fix.") + error));
    });
    connect(m_connection, &ControlPanelConnection::serverUnavailable, this, [] {
        engine::Messages::showBottomMessage(t("controlpanelpage.The_current_server_appears_to_be_unavailable"), false, 10000);
    });
    // The flow counts the connection (also when the panel is gone by then); the panel shows the prompts.
    connect(m_connection, &ControlPanelConnection::connectionCounted, this, &ControlPanelPage::_updateConectedCount);
    connect(m_connection, &ControlPanelConnection::proxyIpChecked, this, &ControlPanelPage::_showFirstContectedInfo);
}

void ControlPanelPage::_showFirstContectedInfo(const QString &text)
{
    if (!text.isEmpty() && _connectedCount <= 1)
        ControlPanelDialogs::showFirstConnected(text);
}

void ControlPanelPage::_updateConectedCount(int count)
{
    _connectedCount = count;
    if (_connectedCount == 5 || _connectedCount == 15 || _connectedCount == 50)
        ControlPanelDialogs::showReferralReward(this);
}

QCoro::Task<> ControlPanelPage::_loadProxyMode()
{
    const QString mode = Setting::proxyMode.get();
    if (mode == QLatin1String("tunfix"))
        _proxyModeName = t("controlpanelpage_fix.TunfixName");
    else if (mode == QLatin1String("tun"))
        _proxyModeName = t("controlpanelpage_fix.TunName");
    else
        _proxyModeName = t("controlpanelpage_fix.SystemName");
    _reloadChromeLanchConfig();
    co_return;
}

void ControlPanelPage::_reloadChromeLanchConfig()
{
    _isGlobalMode = Setting::globalMode.get();
    _showChromeProxy = Setting::showChromeProxy.get();
    _showChromeDirect = Setting::showChromeDirect.get() &&
                        Setting::proxyMode.get() !=
                            QLatin1String("system");
    _showChromeWebProxy = Setting::showChromeWebProxy.get();
}

// ---- connect and disconnect

void ControlPanelPage::tapStatusButton()
{
    if (m_status->tappable())
        m_connection->toggle();
}

// ---- reconnect and selectors

QCoro::Task<> ControlPanelPage::_switchGlobalMode(bool value)
{
    EventLoggingService::instance().logEvent(QStringLiteral("switchMode"));
    _isGlobalMode = value;
    Setting::globalMode.set(value);
    co_await m_connection->reconnect();
}

QCoro::Task<> ControlPanelPage::_selectNewServer(ServerRecord record)
{
    QPointer<ControlPanelPage> self(this);
    const QString id = record.value(QStringLiteral("id")).toString();
    if (currentServer() && currentServer()->value(QStringLiteral("id")).toString() == id) {
        redraw();
        co_return;
    }
    ServerRecord server;
    try {
        server = co_await ServerCoreManager::getServerById(id);
    } catch (const std::exception &e) {
        // Nobody awaits this step: the failure is shown here or nowhere.
        qCWarning(lcUi).noquote() << "server lookup failed:" << e.what();
        if (self)
            showAlertMessage(QString::fromUtf8(e.what()), kLookupErrorMs);
        co_return;
    }
    if (!self)
        co_return;
    m_connection->setServer(server);
    Setting::selectedServer.set(id);
    co_await m_connection->reconnect();
}

QVariantMap ControlPanelPage::viewState() const
{
    return {{QStringLiteral("serverPage"), !m_serverPage.isNull()}};
}

void ControlPanelPage::restoreViewState(const QVariantMap &state)
{
    if (!state.value(QStringLiteral("serverPage")).toBool())
        return;
    switchToServerListPage();
    // Already shown: no fade in.
    if (m_serverPage)
        for (auto *fade : m_serverPage->findChildren<QPropertyAnimation *>())
            fade->setCurrentTime(fade->totalDuration());
}

void ControlPanelPage::switchToServerListPage()
{
    if (m_serverPage)
        return;
    const QString currentId = currentServer() ? currentServer()->value(QStringLiteral("id")).toString() : QStringLiteral("1");
    QPointer<ControlPanelPage> self(this);
    m_serverPage = new ServerSelectionPage(
        currentId,
        [self](std::optional<ServerRecord> server, bool keepOpen) {
            if (!self)
                return;
            if (!keepOpen && self->m_serverPage) {
                self->_fadeServerPage(false);
                self->m_serverPage = nullptr; // going: a new showing makes a new page
            }
            if (server)
                self->_selectNewServer(*server);
        },
        _showSorvikServers, this);
    m_serverPage->show();
    m_serverPage->raise();
    _fadeServerPage(true);
}

QCoro::Task<> ControlPanelPage::_switchProxyMethod()
{
    QPointer<ControlPanelPage> self(this);
    const QString current = Setting::proxyMode.get();
    const QString mode = co_await ControlPanelDialogs::chooseProxyMode(current);
    if (!self || mode.isEmpty() || mode == current)
        co_return;
    Setting::proxyMode.set(mode);
    co_await _loadProxyMode();
    if (!self)
        co_return;
    redraw();
    co_await sleepMs(300);
    if (!self)
        co_return;
    co_await m_connection->reconnect();
}

bool ControlPanelPage::isOpenableNoticeUrl(const QUrl &url)
{
    return OutsideUrl::isAllowed(url);
}

void ControlPanelPage::_onNoticeMessageTap()
{
    const QString url = Setting::noticeUrl.get();
    if (url.isEmpty())
        return;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isOpenableNoticeUrl(parsed)) {
        qCWarning(lcUi).noquote() << "无效的URL格式: " + url;
        return;
    }
    if (OutsideUrl::open(url) == OutsideUrl::Result::failed)
        qCWarning(lcUi).noquote() << "无法打开URL: " + url;
}
