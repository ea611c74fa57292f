#pragma once
// The control panel's connection flow, without widgets: a tap connects or
// disconnects through ProxyService, a started service is polled on its SOCKS
// port until it is up, and a later tap overtakes a flow still running. The
// panel draws from state() whenever changed() is emitted and shows what the
// other signals report. The flow outlives the panel: released by a panel that
// goes, it runs its steps to the end (the post-start check and its reset, the
// exit address and its count) and then deletes itself.
#include "screens/network_acceleration/subpages/control_panel_state.h"
#include "utils/server_record.h"

#include <QObject>
#include <QVariantMap>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class ProxyService;

class ControlPanelConnection : public QObject {
    Q_OBJECT
public:
    explicit ControlPanelConnection(QObject *parent = nullptr);

    ProxyConnectionState state() const { return _connectionState; }
    bool isConnecting() const { return _connectionState == ProxyConnectionState::connecting; }
    bool isConnected() const { return _connectionState == ProxyConnectionState::connected; }
    // The status button shrinks and grows back while a disconnect runs.
    bool disconnectAnimating() const { return _isDisconnectAnimating; }
    double statusScale() const { return _statusScale; }
    QString proxyIpInfo() const { return _proxyIpInfo; }
    void setProxyIpInfo(const QString &info) { _proxyIpInfo = info; }
    const std::optional<ServerRecord> &server() const { return _currentServer; }
    void setServer(const ServerRecord &server) { _currentServer = server; }

    // Connects when not connected, otherwise disconnects.
    QCoro::Task<> toggle();
    // Reads the state from a probe of the SOCKS port; answers whether it is up.
    QCoro::Task<bool> loadStatus();
    // After a change of server or mode: a running connection stops and starts again.
    QCoro::Task<> reconnect();
    // The panel goes: nothing is drawn any more, and the object deletes itself,
    // at once or when the last flow under way ends. Not to be used after this.
    void release();
    bool released() const { return m_released; }

    static constexpr int kPollAttempts = 200;
    static constexpr int kPollIntervalMs = 100;
    // The pause between two probes of a start that waits, for every flow; tests
    // shorten it, and 0 restores kPollIntervalMs.
    static void setPollIntervalMs(int ms);
    static int pollIntervalMs();
    static constexpr int kSettleAfterPortMs = 1200;
    static constexpr int kDelayAfterConnectMs = 512;
    static constexpr int kReconnectPauseMs = 500;

Q_SIGNALS:
    void changed();
    void noServer();
    // A start or stop that threw: the message to show.
    void failed(const QString &message);
    // The host refused the start with this error key.
    void startRefused(const QString &error);
    // Connected, but neither address lookup answered.
    void serverUnavailable();
    // The address lookup after a connect answered (empty when it did not).
    void proxyIpChecked(const QString &text);
    // A connection that produced an exit address was counted ("conectedCount").
    void connectionCounted(int count);

private:
    QCoro::Task<bool> _probeSocksPort();
    QCoro::Task<> _connect();
    QCoro::Task<> _disconnect();
    QCoro::Task<> _handleStartReply(QVariantMap reply);
    QCoro::Task<> _checkStatusAfterConect();
    QCoro::Task<bool> _checkConectSucStatus();
    QCoro::Task<> _delayAfterConnect();
    QCoro::Task<QString> _testProxyIP(qint64 stamp);
    void _setState(ProxyConnectionState state);
    void _updateConectedCount();
    // Keeps the object alive while a flow that holds it runs.
    std::shared_ptr<void> hold();

    ProxyConnectionState _connectionState = ProxyConnectionState::disconnected;
    std::optional<ServerRecord> _currentServer;
    qint64 _connectStamp = 0;
    // Counts taps: a connect flow that a later tap overtook must not set its state.
    quint64 m_tapCount = 0;
    bool _isDisconnectAnimating = false;
    double _statusScale = 1.0;
    QString _proxyIpInfo;
    ProxyService &_proxyService;
    int m_holds = 0;
    bool m_released = false;
};
