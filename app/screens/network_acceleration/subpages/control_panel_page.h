#pragma once
// The control panel: the one place where the user connects and disconnects.
// Its connection state is a view state rebuilt from a probe of the local SOCKS
// port whenever the panel is shown or told that the proxy state changed; every
// proxy operation goes through ProxyService.
#include "screens/network_acceleration/subpages/control_panel_status_button.h"
#include "utils/server_record.h"

#include <QPointer>
#include <QWidget>
#include <optional>

#include <QCoro/QCoroTask>

class ControlPanelMarquee;
class QLabel;
class QHBoxLayout;
class QToolButton;
class ProxyService;
class ServerSelectionPage;

class ControlPanelPage : public QWidget {
    Q_OBJECT
public:
    explicit ControlPanelPage(QWidget *parent = nullptr);

    ProxyConnectionState connectionState() const { return _connectionState; }
    const std::optional<ServerRecord> &currentServer() const { return _currentServer; }
    QString proxyIpInfo() const { return _proxyIpInfo; }
    bool isGlobalMode() const { return _isGlobalMode; }
    QString proxyModeName() const { return _proxyModeName; }
    int connectedCount() const { return _connectedCount; }
    QString noticeMessage() const { return _noticeMessage; }
    bool loaded() const { return m_loaded; }

    // One line, for the clipboard: integer port and an address literal only.
    static QString terminalCommandLine(const QString &listenHost, qint64 httpPort);
    // A server's display name: "nameCustom ⇄ namecn" or "namecn".
    static QString serverDisplayName(const ServerRecord &server);
    // Which http(s) addresses a notice may open; anything else is refused.
    static bool isOpenableNoticeUrl(const QUrl &url);

    static constexpr int kPollAttempts = 200;
    static constexpr int kPollIntervalMs = 100;
    static constexpr int kSettleAfterPortMs = 1200;
    static constexpr int kDelayAfterConnectMs = 512;
    static constexpr int kReconnectPauseMs = 500;
    static constexpr int kStatusReloadDelayMs = 100;

public Q_SLOTS:
    void tapStatusButton();

private:
    void initState();
    void redraw();
    QWidget *_buildStatusCard();
    QWidget *_buildRunningInfo();
    QWidget *_buildAllSelector();
    QWidget *_buildSelectorItem(const QString &name, const QString &icon, const QColor &colour);
    void _fillSelectors();
    void _fillRunningInfo();
    void _popInInfoButton();
    void _fadeServerPage(bool in);
    QString _getModeDescription() const;

    QCoro::Task<> _initializeApp();
    QCoro::Task<> _loadNoticeMessage();
    QCoro::Task<> _loadProxyStatus();
    // Whether the host finds the local SOCKS port up; a failed probe counts as down.
    QCoro::Task<bool> _probeSocksPort();
    QCoro::Task<> _loadProxyMode();
    void _reloadChromeLanchConfig();
    QCoro::Task<> _toggleConnection();
    QCoro::Task<> _connect();
    QCoro::Task<> _disconnect();
    QCoro::Task<> _handleStartReply(QVariantMap reply);
    QCoro::Task<> _checkStatusAfterConect();
    QCoro::Task<bool> _checkConectSucStatus();
    QCoro::Task<> _delayAfterConnect();
    QCoro::Task<QString> _testProxyIP(qint64 stamp);
    QCoro::Task<> _showFirstContectedInfo(QString text);
    void _updateConectedCount();
    QCoro::Task<> _showReferralRewardDialog();
    QCoro::Task<> showWarningDialog(QString text);
    QCoro::Task<> _checkToReconnect();
    QCoro::Task<> _switchGlobalMode(bool value);
    QCoro::Task<> _selectNewServer(ServerRecord record, bool keepOpen);
    void switchToServerListPage();
    QCoro::Task<> _switchProxyMethod();
    void _onNoticeMessageTap();
    void _copyTerminalCommand();
    QCoro::Task<> _onLaunchChrome();
    QCoro::Task<> _showProxyIpInfoDialog();

    bool _isConnecting() const { return _connectionState == ProxyConnectionState::connecting; }
    bool _isConnected() const { return _connectionState == ProxyConnectionState::connected; }

    ProxyConnectionState _connectionState = ProxyConnectionState::disconnected;
    std::optional<ServerRecord> _currentServer;
    bool _isGlobalMode = false;
    bool _showServerPage = false;
    QString _proxyModeName = QStringLiteral("Tunfix");
    qint64 _connectStamp = 0;
    // Counts taps: a connect flow that a later tap overtook must not set its state.
    quint64 m_tapCount = 0;
    bool _showSorvikServers = false;
    bool _showChromeProxy = false;
    bool _showChromeDirect = false;
    bool _showChromeWebProxy = false;
    QString _noticeMessage;
    bool _isDisconnectAnimating = false;
    double _statusScale = 1.0;
    int _connectedCount = 0;
    QString _proxyIpInfo;
    ProxyService &_proxyService;
    bool m_loaded = false;

    ControlPanelMarquee *m_notice = nullptr;
    ControlPanelStatusButton *m_status = nullptr;
    QWidget *m_tapHint = nullptr;
    QWidget *m_actions = nullptr;
    QWidget *m_connectingSpace = nullptr;
    QToolButton *m_infoButton = nullptr;
    QToolButton *m_terminalButton = nullptr;
    QToolButton *m_chromeButton = nullptr;
    QToolButton *m_webProxyButton = nullptr;
    QToolButton *m_directButton = nullptr;
    QLabel *m_tapHintText = nullptr;
    QPointer<ServerSelectionPage> m_serverPage;
};
