#include "screens/network_acceleration/subpages/control_panel_page.h"

#include "engine/asset_bundle.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/home_page/frame_callbacks.h"
#include "screens/home_page/screen_waits.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/control_panel_marquee.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "screens/settings/settings_dialog.h"
#include "services/background_service.h"
#include "services/event_logging_service.h"
#include "services/net_controller_event_bus.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"
#include "utils/appsetting.h"
#include "utils/chromium_launch.h"
#include "utils/endpoints.h"
#include "utils/server_core_manage.h"
#include "widgets/card_style.h"
#include "widgets/painted_widgets.h"
#include "utils/outside_url.h"
#include "widgets/icons.h"
#include "widgets/two_line_label.h"

#include <QClipboard>
#include <QDateTime>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace {

using engine::t;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

constexpr int kLookupErrorMs = 4000;
constexpr int kReferralSettingsIndex = 1;
constexpr int kActionButtonSize = 30;
constexpr int kInfoPopInMs = 320;
constexpr int kServerPageFadeMs = 300;

// Failure messages use the alert colour, not the theme's error colour.
void showAlertMessage(const QString &text, int durationMs)
{
    if (QWidget *message = engine::Messages::showBottomMessage(text, true, durationMs))
        message->setStyleSheet(QStringLiteral("QFrame#bottomMessage { background-color: %1; } QLabel { color: #FFFFFF; }").arg(CardStyle::kAlert));
}

QToolButton *actionButton(QWidget *parent, const QString &name, const QString &text, const QString &dotColour = {})
{
    auto *button = new OutlinedToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(kActionButtonSize, kActionButtonSize);
    button->setCursor(Qt::PointingHandCursor);
    if (dotColour.isEmpty()) {
        icons::setIcon(button, text, 16);
    } else {
        button->setIcon(QIcon(engine::AssetBundle::pixmap(QStringLiteral("assets/icons/chrome.png"))));
        button->setIconSize(QSize(12, 12));
        auto *dot = new BadgeLabel(QString(), button);
        dot->setObjectName(QStringLiteral("dot"));
        dot->setFixedSize(6, 6);
        dot->move(19, 19);
        dot->setBadge(QColor(dotColour), QColor(), 3);
        dot->setProperty("colour", dotColour);
    }
    return button;
}

SimpleDialog *buildProxyModeDialog(const QString &current)
{
    auto *dialog = new SimpleDialog(t("controlpanelpage_fix.Proxy_mode"), QString(), QList<DialogButton>{DialogButton{t("common.actions.cancel"), QVariant(), false}});
    dialog->setObjectName(QStringLiteral("proxyModeDialog"));
    const QList<std::tuple<QString, const char *, const char *>> modes = {
        {QStringLiteral("tun"), "controlpanelpage_fix.TunName", "controlpanelpage_fix.TunDescription"},
        {QStringLiteral("system"), "controlpanelpage_fix.SystemName", "controlpanelpage_fix.SystemDescription"},
        {QStringLiteral("tunfix"), "controlpanelpage_fix.TunfixName", "controlpanelpage_fix.TunfixDescription"},
    };
    for (const auto &[value, nameKey, descriptionKey] : modes) {
        auto *radio = new QRadioButton(t(nameKey), dialog);
        radio->setObjectName(QStringLiteral("proxyMode_") + value);
        radio->setChecked(value == current);
        dialog->body()->addWidget(radio);
        auto *description = new QLabel(t(descriptionKey), dialog);
        description->setWordWrap(true);
        description->setContentsMargins(24, 0, 0, 6);
        dialog->body()->addWidget(description);
        const QString chosen = value;
        const bool isCurrent = value == current;
        QObject::connect(radio, &QRadioButton::clicked, dialog, [dialog, radio, chosen, isCurrent] {
            if (isCurrent) {
                radio->setChecked(true); // the current mode is no choice: the dialog stays
                return;
            }
            engine::Dialogs::close(dialog, chosen);
        });
    }
    return dialog;
}

} // namespace

ControlPanelPage::ControlPanelPage(QWidget *parent) : QWidget(parent), _proxyService(ProxyService::instance())
{
    setObjectName(QStringLiteral("ControlPanelPage"));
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

QWidget *ControlPanelPage::_buildRunningInfo()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("runningInfo"));
    bar->setFixedHeight(35);
    auto *stack = new QHBoxLayout(bar);
    stack->setContentsMargins(0, 0, 0, 0);

    m_connectingSpace = new QWidget(bar);
    stack->addWidget(m_connectingSpace);

    m_tapHint = new QWidget(bar);
    auto *hint = new QHBoxLayout(m_tapHint);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->addStretch();
    auto *pointer = new QLabel(m_tapHint);
    icons::setIcon(pointer, QStringLiteral("hand-pointing-right"), 18);
    hint->addWidget(pointer);
    m_tapHintText = new QLabel(m_tapHint);
    m_tapHintText->setObjectName(QStringLiteral("tapToConnect"));
    hint->addWidget(m_tapHintText);
    hint->addStretch();
    stack->addWidget(m_tapHint);

    m_actions = new QWidget(bar);
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    m_infoButton = actionButton(m_actions, QStringLiteral("infoButton"), QStringLiteral("information-outline"));
    connect(m_infoButton, &QToolButton::clicked, this, [this] { _showProxyIpInfoDialog(); });
    m_terminalButton = actionButton(m_actions, QStringLiteral("terminalButton"), QStringLiteral("console"));
    connect(m_terminalButton, &QToolButton::clicked, this, [this] { _copyTerminalCommand(); });
    m_chromeButton = actionButton(m_actions, QStringLiteral("chromeButton"), QString(), QStringLiteral("#FF5252"));
    connect(m_chromeButton, &QToolButton::clicked, this, [this] { _onLaunchChrome(); });
    m_webProxyButton = actionButton(m_actions, QStringLiteral("chromeWebProxyButton"), QString(), QStringLiteral("#FFAB40"));
    connect(m_webProxyButton, &QToolButton::clicked, this, [this] { ChromiumLaunch::launchWebProxy(QPointer<QWidget>(this)); });
    m_directButton = actionButton(m_actions, QStringLiteral("chromeDirectButton"), QString(), QStringLiteral("#8BC34A"));
    connect(m_directButton, &QToolButton::clicked, this, [this] { ChromiumLaunch::launchDirect(QPointer<QWidget>(this)); });
    for (QToolButton *b : {m_infoButton, m_terminalButton, m_chromeButton, m_webProxyButton, m_directButton})
        row->addWidget(b);
    row->addStretch();
    stack->addWidget(m_actions);
    return bar;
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
    QWidget *mode = _buildSelectorItem(QStringLiteral("proxyModeSelector"), QStringLiteral("swap-horizontal"), QColor(0xFF, 0x98, 0x00));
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
    return custom.isEmpty() ? name : custom + QStringLiteral(" ⇄ ") + name;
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
        _currentServer ? t("controlpanelpage.Current_server") + QStringLiteral(": ") + serverDisplayName(*_currentServer)
                       : t("controlpanelpage.Select_a_server_first"));
    set(QStringLiteral("ruleModeSelectorTitle"), t("controlpanelpage.Rule_mode"));
    set(QStringLiteral("ruleModeSelectorSubtitle"), _getModeDescription());
    if (auto *icon = findChild<BadgeLabel *>(QStringLiteral("ruleModeSelectorIcon")))
        icon->setPixmap(icons::pixmap(_isGlobalMode ? QStringLiteral("earth") : QStringLiteral("flag"), 24, icon->textColour()));
    set(QStringLiteral("proxyModeSelectorTitle"), t("controlpanelpage_fix.Proxy_mode"));
    set(QStringLiteral("proxyModeSelectorSubtitle"), _proxyModeName);
}

void ControlPanelPage::_fillRunningInfo()
{
    m_connectingSpace->setVisible(_isConnecting());
    m_tapHint->setVisible(!_isConnecting() && !_isConnected());
    m_tapHintText->setText(t("controlpanelpage.Tap_to_connect"));
    m_actions->setVisible(_isConnected());
    const bool showInfo = _isConnected() && _proxyIpInfo.size() > 4;
    if (showInfo && !m_infoButton->isVisibleTo(m_actions))
        _popInInfoButton();
    m_infoButton->setVisible(showInfo);
    m_infoButton->setToolTip(t("proxy_status_page.title"));
    m_terminalButton->setToolTip(t("proxy_status_page.terminal_title"));
    m_chromeButton->setVisible(_showChromeProxy);
    m_chromeButton->setToolTip(t("chromium_launch.launch_tooltip"));
    m_webProxyButton->setVisible(!_isGlobalMode && _showChromeWebProxy);
    m_webProxyButton->setToolTip(t("chromium_launch.launch_webproxy_tooltip"));
    m_directButton->setVisible(_showChromeDirect);
    m_directButton->setToolTip(t("chromium_launch.launch_direct_tooltip"));
}

void ControlPanelPage::_popInInfoButton()
{
    // Grows from half size to full size with an ease-out.
    auto *grow = new QVariantAnimation(m_infoButton);
    grow->setDuration(kInfoPopInMs);
    grow->setStartValue(kActionButtonSize / 2);
    grow->setEndValue(kActionButtonSize);
    grow->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<QToolButton> button(m_infoButton);
    connect(grow, &QVariantAnimation::valueChanged, m_infoButton, [button](const QVariant &side) {
        if (button)
            button->setFixedSize(side.toInt(), side.toInt());
    });
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void ControlPanelPage::_fadeServerPage(bool in)
{
    // The server page and the panel cross-fade; the effect goes once the fade is done,
    // so that the page's long lists paint directly afterwards.
    QPointer<ServerSelectionPage> page(m_serverPage);
    if (!page)
        return;
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(in ? 0.0 : 1.0);
    page->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", page);
    fade->setDuration(kServerPageFadeMs);
    fade->setStartValue(in ? 0.0 : 1.0);
    fade->setEndValue(in ? 1.0 : 0.0);
    connect(fade, &QPropertyAnimation::finished, page, [page, in] {
        if (!page)
            return;
        if (in) {
            page->setGraphicsEffect(nullptr);
        } else {
            page->hide();
            page->deleteLater();
        }
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ControlPanelPage::redraw()
{
    QString text;
    switch (_connectionState) {
    case ProxyConnectionState::connecting:
        text = t("controlpanelpage.Connecting");
        break;
    case ProxyConnectionState::connected:
        text = t("controlpanelpage.Connected");
        break;
    default:
        text = t("controlpanelpage.Disconnected");
    }
    m_status->setState(_connectionState, text);
    m_status->setScale(_isDisconnectAnimating ? _statusScale : 1.0);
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
        runAfterNextFrame(this, [this, value] {
            if (NetControllerEventBus::typeOf(value) != NetControllerEventProxyOrSignInChanged)
                return;
            QPointer<ControlPanelPage> self(this);
            QTimer::singleShot(kStatusReloadDelayMs, this, [self] {
                if (self)
                    self->_loadProxyStatus();
            });
        });
    });
}

QCoro::Task<> ControlPanelPage::_initializeApp()
{
    QPointer<ControlPanelPage> self(this);
    QTimer::singleShot(50, this, [self] {
        if (self)
            self->_loadProxyStatus();
    });
    try {
        co_await ServerCoreManager::checkFirstRun();
        if (!self)
            co_return;
        const ServerRecord server = co_await ServerCoreManager::getServerById(
            AppSetting::getUserStringConfig(QStringLiteral("zorvserver"), QStringLiteral("1")));
        if (!self)
            co_return;
        if (!server.isEmpty())
            _currentServer = server;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[ControlPanel] server load failed:" << e.what();
        if (!self)
            co_return;
    }
    co_await _loadProxyMode();
    if (!self)
        co_return;
    _showSorvikServers = AppSetting::getUserBoolConfig(QStringLiteral("show_sorvik5"), false);
    _connectedCount = int(AppSetting::getUserIntConfig(QStringLiteral("conectedCount"), 0));
    if (_proxyService.isRunning()) {
        const QString info = co_await _proxyService.getProxyIPInfo();
        if (!self)
            co_return;
        _proxyIpInfo = info;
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
    const bool up = co_await _probeSocksPort();
    if (!self)
        co_return;
    _connectionState = up ? ProxyConnectionState::connected : ProxyConnectionState::disconnected;
    if (up)
        SystemTrayService::instance().buildMenu();
    redraw();
}

QCoro::Task<bool> ControlPanelPage::_probeSocksPort()
{
    try {
        const QVariantMap reply = co_await _proxyService.getProxyStats();
        co_return reply.value(QStringLiteral("success")).toBool();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[ControlPanel] status probe failed:" << e.what();
    }
    co_return false;
}

QCoro::Task<> ControlPanelPage::_loadProxyMode()
{
    const QString mode = AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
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
    _isGlobalMode = AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false);
    _showChromeProxy = AppSetting::getUserBoolConfig(QStringLiteral("show_chrome_proxy"), true);
    _showChromeDirect = AppSetting::getUserBoolConfig(QStringLiteral("show_chrome_direct"), true) &&
                        AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun")) !=
                            QLatin1String("system");
    _showChromeWebProxy = AppSetting::getUserBoolConfig(QStringLiteral("show_chrome_webproxy"), true);
}

// ---- connect and disconnect

void ControlPanelPage::tapStatusButton()
{
    if (m_status->tappable())
        _toggleConnection();
}

QCoro::Task<> ControlPanelPage::_toggleConnection()
{
    _connectStamp = nowMs();
    ++m_tapCount;
    if (!_currentServer) {
        engine::Messages::showBottomMessage(t("controlpanelpage.Select_a_server_first"), false, 2000);
        co_return;
    }
    const bool wasConnected = _isConnected();
    if (!wasConnected) {
        _connectionState = ProxyConnectionState::connecting;
        redraw();
    }
    if (wasConnected)
        co_await _disconnect();
    else
        co_await _connect();
}

QCoro::Task<> ControlPanelPage::_connect()
{
    QPointer<ControlPanelPage> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("con"));
    _proxyIpInfo.clear();
    _connectionState = ProxyConnectionState::connecting;
    redraw();
    QVariantMap reply;
    try {
        reply = co_await _proxyService.startProxy(*_currentServer);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _connectionState = ProxyConnectionState::disconnected;
        redraw();
        showAlertMessage(QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what()), 3000);
        co_return;
    }
    if (!self)
        co_return;
    co_await _handleStartReply(reply);
}

QCoro::Task<> ControlPanelPage::_handleStartReply(QVariantMap reply)
{
    QPointer<ControlPanelPage> self(this);
    if (reply.value(QStringLiteral("wait")).toBool()) {
        _connectionState = ProxyConnectionState::connecting;
        redraw();
        co_await _checkStatusAfterConect();
    } else if (reply.value(QStringLiteral("success")).toBool()) {
        const qint64 stamp = _connectStamp;
        QTimer::singleShot(10, this, [self, stamp] {
            if (self)
                self->_testProxyIP(stamp);
        });
        QTimer::singleShot(10, this, [self] {
            if (self)
                self->_delayAfterConnect();
        });
    } else {
        _connectionState = ProxyConnectionState::disconnected;
        redraw();
        if (reply.contains(QStringLiteral("error")))
            co_await showWarningDialog(
                engine::tr(QStringLiteral("controlpanelpage_fix.") + reply.value(QStringLiteral("error")).toString()));
    }
}

QCoro::Task<> ControlPanelPage::_delayAfterConnect()
{
    QPointer<ControlPanelPage> self(this);
    const quint64 tap = m_tapCount;
    co_await sleepMs(kDelayAfterConnectMs);
    if (!self || tap != m_tapCount)
        co_return;
    _connectionState = ProxyConnectionState::connected;
    redraw();
}

QCoro::Task<> ControlPanelPage::_checkStatusAfterConect()
{
    QPointer<ControlPanelPage> self(this);
    const quint64 tap = m_tapCount;
    const bool up = co_await _checkConectSucStatus();
    if (!self || up || tap != m_tapCount)
        co_return;
    _connectionState = ProxyConnectionState::disconnected;
    redraw();
}

QCoro::Task<bool> ControlPanelPage::_checkConectSucStatus()
{
    QPointer<ControlPanelPage> self(this);
    const quint64 tap = m_tapCount;
    for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
        const bool up = co_await _probeSocksPort();
        if (!self)
            co_return false;
        if (up) {
            co_await sleepMs(kSettleAfterPortMs);
            // A disconnect tapped meanwhile (the panel may have shown connected
            // from a status reload) has the last word.
            if (!self || tap != m_tapCount)
                co_return false;
            _testProxyIP(_connectStamp);
            _connectionState = ProxyConnectionState::connected;
            redraw();
            co_return true;
        }
        co_await sleepMs(kPollIntervalMs);
        if (!self || tap != m_tapCount)
            co_return false;
    }
    _proxyService.checkResetProxyConfig();
    co_return false;
}

QCoro::Task<QString> ControlPanelPage::_testProxyIP(qint64 stamp)
{
    QPointer<ControlPanelPage> self(this);
    QString text = co_await _proxyService.getProxyIPInfo();
    if (!self)
        co_return text;
    if (!text.isEmpty()) {
        _proxyIpInfo = text;
        redraw();
    } else {
        co_await sleepMs(800);
        if (!self)
            co_return text;
        text = co_await _proxyService.getProxyIP();
        if (!self)
            co_return text;
    }
    if (text.size() < 4 && stamp == _connectStamp && _isConnected()) {
        _proxyIpInfo.clear();
        redraw();
        engine::Messages::showBottomMessage(t("controlpanelpage.The_current_server_appears_to_be_unavailable"), false, 10000);
    }
    _showFirstContectedInfo(text);
    co_return text;
}

QCoro::Task<> ControlPanelPage::_showFirstContectedInfo(QString text)
{
    if (text.isEmpty())
        co_return;
    _updateConectedCount();
    if (_connectedCount > 1)
        co_return;
    QString body = t("controlpanelpage_fix.first_connected_body");
    body.replace(QLatin1String("@0"), text);
    co_await SimpleDialog::alert(t("controlpanelpage_fix.first_connected_title"), body,
                                 okButton(t("common.actions.ok")));
}

void ControlPanelPage::_updateConectedCount()
{
    _connectedCount += 1;
    AppSetting::setUserIntConfig(QStringLiteral("conectedCount"), _connectedCount);
    if (_connectedCount == 5 || _connectedCount == 15 || _connectedCount == 50)
        _showReferralRewardDialog();
}

QCoro::Task<> ControlPanelPage::_showReferralRewardDialog()
{
    QPointer<ControlPanelPage> self(this);
    const QVariant answer = co_await SimpleDialog::alert(
        t("referral_page.reward_dialog_title"), t("referral_page.reward_dialog_body"),
        twoButtons(t("referral_page.reward_dialog_later"), false, t("referral_page.share"), true), true, 340);
    if (!answer.toBool())
        co_return;
    EventLoggingService::instance().logEvent(QStringLiteral("showReferral"));
    showSettingsDialog(self ? static_cast<QWidget *>(self.data()) : nullptr, kReferralSettingsIndex);
}

QCoro::Task<> ControlPanelPage::showWarningDialog(QString text)
{
    auto *dialog = new SimpleDialog(t("common.tips"), QStringLiteral("Start failed: "), okButton(t("common.actions.ok")));
    dialog->setObjectName(QStringLiteral("startFailedDialog"));
    dialog->setTitleIcon(QStringLiteral("alert"), QColor(0xFF, 0x98, 0x00));
    auto *detail = new QLabel(text, dialog);
    detail->setObjectName(QStringLiteral("startFailedText"));
    detail->setWordWrap(true);
    detail->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().primary.name()));
    dialog->body()->addWidget(detail);
    co_await SimpleDialog::open(dialog, false);
}

QCoro::Task<> ControlPanelPage::_disconnect()
{
    QPointer<ControlPanelPage> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("discon"));
    _connectionState = ProxyConnectionState::disconnecting;
    _isDisconnectAnimating = true;
    _statusScale = 1.0;
    redraw();
    bool stopped = false;
    try {
        stopped = co_await _proxyService.stopProxy();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _isDisconnectAnimating = false;
        _statusScale = 1.0;
        _connectionState = ProxyConnectionState::disconnected;
        redraw();
        showAlertMessage(QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what()), 3000);
        co_return;
    }
    // Integer steps: ten down from 1.0 and ten up from 0.7, 0.03 apart.
    for (int step = 0; step < 20; ++step) {
        if (!self)
            co_return;
        _statusScale = step < 10 ? 1.0 - 0.03 * step : 0.7 + 0.03 * (step - 10);
        redraw();
        co_await sleepMs(30);
    }
    if (!self)
        co_return;
    _connectionState = stopped ? ProxyConnectionState::disconnected : ProxyConnectionState::connected;
    _isDisconnectAnimating = false;
    _statusScale = 1.0;
    redraw();
}

// ---- reconnect and selectors

QCoro::Task<> ControlPanelPage::_checkToReconnect()
{
    QPointer<ControlPanelPage> self(this);
    const bool wasConnected = _isConnected();
    if (wasConnected) {
        bool stopped = false;
        try {
            stopped = co_await _proxyService.stopProxy();
        } catch (const std::exception &e) {
            qWarning().noquote() << "[ControlPanel] stop before reconnect failed:" << e.what();
        }
        if (!self)
            co_return;
        // Starting again while the old service still runs would be refused by the host.
        _connectionState = stopped ? ProxyConnectionState::disconnected : ProxyConnectionState::connected;
        redraw();
        if (!stopped)
            co_return;
    } else {
        redraw();
        co_return;
    }
    co_await sleepMs(kReconnectPauseMs);
    if (!self)
        co_return;
    co_await _toggleConnection();
}

QCoro::Task<> ControlPanelPage::_switchGlobalMode(bool value)
{
    EventLoggingService::instance().logEvent(QStringLiteral("switchMode"));
    _isGlobalMode = value;
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), value);
    co_await _checkToReconnect();
}

QCoro::Task<> ControlPanelPage::_selectNewServer(ServerRecord record, bool keepOpen)
{
    QPointer<ControlPanelPage> self(this);
    const QString id = record.value(QStringLiteral("id")).toString();
    if (_currentServer && _currentServer->value(QStringLiteral("id")).toString() == id) {
        _showServerPage = keepOpen;
        redraw();
        co_return;
    }
    ServerRecord server;
    try {
        server = co_await ServerCoreManager::getServerById(id);
    } catch (const std::exception &e) {
        // Nobody awaits this step: the failure is shown here or nowhere.
        qWarning().noquote() << "[ControlPanel] server lookup failed:" << e.what();
        if (self)
            engine::Messages::showBottomMessage(QString::fromUtf8(e.what()), true, kLookupErrorMs);
        co_return;
    }
    if (!self)
        co_return;
    _currentServer = server;
    _showServerPage = keepOpen;
    AppSetting::setUserStringConfig(QStringLiteral("zorvserver"), id);
    co_await _checkToReconnect();
}

void ControlPanelPage::switchToServerListPage()
{
    _showServerPage = true;
    if (m_serverPage)
        return;
    const QString currentId = _currentServer ? _currentServer->value(QStringLiteral("id")).toString() : QStringLiteral("1");
    QPointer<ControlPanelPage> self(this);
    m_serverPage = new ServerSelectionPage(
        currentId,
        [self](std::optional<ServerRecord> server, bool keepOpen) {
            if (!self)
                return;
            if (!keepOpen && self->m_serverPage) {
                self->_fadeServerPage(false);
                self->m_serverPage = nullptr; // going: a new showing makes a new page
                self->_showServerPage = false;
            }
            if (server)
                self->_selectNewServer(*server, keepOpen);
        },
        _showSorvikServers, this);
    m_serverPage->show();
    m_serverPage->raise();
    _fadeServerPage(true);
}

QCoro::Task<> ControlPanelPage::_switchProxyMethod()
{
    QPointer<ControlPanelPage> self(this);
    const QString current = AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
    SimpleDialog *dialog = buildProxyModeDialog(current);
    const QVariant answer = co_await SimpleDialog::open(dialog, true);
    const QString mode = answer.toString();
    if (!self || mode.isEmpty() || mode == current)
        co_return;
    AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), mode);
    co_await _loadProxyMode();
    if (!self)
        co_return;
    redraw();
    co_await sleepMs(300);
    if (!self)
        co_return;
    co_await _checkToReconnect();
}

// ---- quick actions

QString ControlPanelPage::terminalCommandLine(const QString &listenHost, qint64 httpPort)
{
    const QString endpoint = ProxyStatusPage::safeListenHost(listenHost) + QLatin1Char(':') + QString::number(httpPort);
    return QStringLiteral("export https_proxy=http://") + endpoint + QStringLiteral(" http_proxy=http://") + endpoint;
}

void ControlPanelPage::_copyTerminalCommand()
{
    QGuiApplication::clipboard()->setText(terminalCommandLine(
        AppSetting::getUserStringConfig(QStringLiteral("listenHost"), QStringLiteral("127.0.0.1")),
        AppSetting::getUserIntConfig(QStringLiteral("httpPort"), 2026)));
    engine::Messages::showTitledMessage(QString(), t("controlpanelpage.Proxy_command_copied_to_clipboard"),
                                        engine::AppTheme::current().primary, 2000, icons::messageIcon(QStringLiteral("check")));
}

QCoro::Task<> ControlPanelPage::_onLaunchChrome()
{
    if (_currentServer)
        co_await ChromiumLaunch::launch(QPointer<QWidget>(this), *_currentServer);
}

QCoro::Task<> ControlPanelPage::_showProxyIpInfoDialog()
{
    co_await engine::Dialogs::show(new ProxyStatusPage(_proxyIpInfo, _isConnected()));
}

bool ControlPanelPage::isOpenableNoticeUrl(const QUrl &url)
{
    return OutsideUrl::isAllowed(url);
}

void ControlPanelPage::_onNoticeMessageTap()
{
    const QString url = AppSetting::getUserStringConfig(QStringLiteral("noticeUrl"),
                                                        Endpoints::get(QStringLiteral("makerWebSite")) + QStringLiteral("/download"));
    if (url.isEmpty())
        return;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isOpenableNoticeUrl(parsed)) {
        qWarning().noquote() << "无效的URL格式: " + url;
        engine::Messages::showBottomMessage(OutsideUrl::refusedMessage(), true);
        return;
    }
    if (OutsideUrl::open(url) == OutsideUrl::Result::failed)
        qWarning().noquote() << "无法打开URL: " + url;
}
