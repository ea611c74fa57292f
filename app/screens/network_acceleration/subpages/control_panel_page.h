#pragma once
// The control panel: the one place where the user connects and disconnects.
// Its connection state is rebuilt from a probe of the local SOCKS port whenever
// the panel is shown or told that the proxy state changed; the flow itself is
// ControlPanelConnection, and this page draws it.
#include "screens/network_acceleration/subpages/control_panel_connection.h"
#include "screens/network_acceleration/subpages/control_panel_status_button.h"
#include "utils/server_record.h"
#include "widgets/page_memory.h"

#include <QPointer>
#include <QWidget>
#include <optional>

#include <QCoro/QCoroTask>

class ControlPanelMarquee;
class QLabel;
class QHBoxLayout;
class QToolButton;
class ServerSelectionPage;

class ControlPanelPage : public QWidget, public KeepsViewState {
    Q_OBJECT
public:
    explicit ControlPanelPage(QWidget *parent = nullptr);
    ~ControlPanelPage() override;

    // Whether the server page is open over the panel; restored, it is open again at once.
    QVariantMap viewState() const override;
    void restoreViewState(const QVariantMap &state) override;

    ProxyConnectionState connectionState() const { return m_connection->state(); }
    const std::optional<ServerRecord> &currentServer() const { return m_connection->server(); }
    QString proxyIpInfo() const { return m_connection->proxyIpInfo(); }
    bool isGlobalMode() const { return _isGlobalMode; }
    QString proxyModeName() const { return _proxyModeName; }
    int connectedCount() const { return _connectedCount; }
    QString noticeMessage() const { return _noticeMessage; }
    bool loaded() const { return m_loaded; }
    // A status reload is scheduled or its probe has not answered yet.
    bool statusLoadPending() const { return m_statusLoadsPending > 0; }

    // One line, for the clipboard: integer port and an address literal only.
    static QString terminalCommandLine(const QString &listenHost, qint64 httpPort);
    // A server's display name: "nameCustom ⇄ namecn" or "namecn".
    static QString serverDisplayName(const ServerRecord &server);
    // Which http(s) addresses a notice may open; anything else is refused.
    static bool isOpenableNoticeUrl(const QUrl &url);

    static constexpr int kPollAttempts = ControlPanelConnection::kPollAttempts;
    static constexpr int kPollIntervalMs = ControlPanelConnection::kPollIntervalMs;
    static constexpr int kSettleAfterPortMs = ControlPanelConnection::kSettleAfterPortMs;
    static constexpr int kDelayAfterConnectMs = ControlPanelConnection::kDelayAfterConnectMs;
    static constexpr int kReconnectPauseMs = ControlPanelConnection::kReconnectPauseMs;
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
    // The server page lies over the panel, or no longer does.
    void _setCovered(bool covered);
    QString _getModeDescription() const;

    QCoro::Task<> _initializeApp();
    QCoro::Task<> _loadNoticeMessage();
    // A status load ends one pending load, counted in m_statusLoadsPending where it is scheduled.
    void _loadProxyStatusAfter(int delayMs);
    QCoro::Task<> _loadProxyStatus();
    void _connectFlowSignals();
    QCoro::Task<> _loadProxyMode();
    void _reloadChromeLanchConfig();
    void _showFirstContectedInfo(const QString &text);
    void _updateConectedCount(int count);
    QCoro::Task<> _switchGlobalMode(bool value);
    QCoro::Task<> _selectNewServer(ServerRecord record);
    void switchToServerListPage();
    QCoro::Task<> _switchProxyMethod();
    void _onNoticeMessageTap();
    void _copyTerminalCommand();
    QCoro::Task<> _onLaunchChrome();
    QCoro::Task<> _showProxyIpInfoDialog();

    bool _isConnecting() const { return m_connection->isConnecting(); }
    bool _isConnected() const { return m_connection->isConnected(); }

    ControlPanelConnection *m_connection;
    // The state the status button last showed (logged at each change).
    std::optional<ProxyConnectionState> m_shownState;
    bool _isGlobalMode = false;
    QString _proxyModeName = QStringLiteral("Tunfix");
    bool _showSorvikServers = false;
    bool _showChromeProxy = false;
    bool _showChromeDirect = false;
    bool _showChromeWebProxy = false;
    QString _noticeMessage;
    int _connectedCount = 0;
    bool m_loaded = false;
    int m_statusLoadsPending = 0;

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
