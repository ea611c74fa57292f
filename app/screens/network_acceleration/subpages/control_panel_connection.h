#pragma once
// The control panel's connection flow, without widgets: a tap connects or
// disconnects through ProxyService, whose status is the state shown (the tray
// and the control interface show the same); the flow adds the shrinking of the
// status button during a disconnect and the exit-address check after a connect.
// The panel draws from state() whenever changed() is emitted and shows what the
// other signals report. The flow outlives the panel: released by a panel that
// goes, it runs its steps to the end (the exit address and its count) and then
// deletes itself.
#include "screens/network_acceleration/subpages/control_panel_state.h"
#include "services/proxy_lifecycle.h"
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

    ProxyConnectionState state() const;
    bool isConnecting() const { return state() == ProxyConnectionState::connecting; }
    bool isConnected() const { return state() == ProxyConnectionState::connected; }
    // The status button shrinks and grows back while a disconnect runs.
    bool disconnectAnimating() const { return _isDisconnectAnimating; }
    double statusScale() const { return _statusScale; }
    QString proxyIpInfo() const { return _proxyIpInfo; }
    void setProxyIpInfo(const QString &info) { _proxyIpInfo = info; }
    const std::optional<ServerRecord> &server() const { return _currentServer; }
    void setServer(const ServerRecord &server) { _currentServer = server; }

    // Connects when not connected, otherwise disconnects.
    QCoro::Task<> toggle();
    // Probes the SOCKS port (a service found up makes the proxy on); answers
    // whether the proxy is connected.
    QCoro::Task<bool> loadStatus();
    // After a change of server or mode: a connection that is on starts again.
    QCoro::Task<> reconnect();
    // The panel goes: nothing is drawn any more, and the object deletes itself,
    // at once or when the last flow under way ends. Not to be used after this.
    void release();
    bool released() const { return m_released; }

    static constexpr int kPollAttempts = ProxyLifecycle::kPollAttempts;
    static constexpr int kPollIntervalMs = ProxyLifecycle::kPollIntervalMs;
    // The pause between two probes of a start that waits (ProxyLifecycle's); tests
    // shorten it, and 0 restores kPollIntervalMs.
    static void setPollIntervalMs(int ms) { ProxyLifecycle::setPollIntervalMs(ms); }
    static int pollIntervalMs() { return ProxyLifecycle::pollIntervalMs(); }
    // From the port's answer to connected (ProxyLifecycle's).
    static constexpr int kSettleAfterPortMs = ProxyLifecycle::kSettleAfterPortMs;
    // From connected to the exit-address check.
    static constexpr int kDelayAfterConnectMs = 10;
    static constexpr int kReconnectPauseMs = ProxyLifecycle::kReconnectPauseMs;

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
    // restart: from a start made now (a reconnect), else one that is enough.
    QCoro::Task<> _connect(bool restart);
    QCoro::Task<> _disconnect();
    QCoro::Task<> _handleStartReply(QVariantMap reply);
    QCoro::Task<QString> _testProxyIP(qint64 stamp);
    void _redraw();
    void _updateConectedCount();
    static ProxyService &proxy();
    // Keeps the object alive while a flow that holds it runs.
    std::shared_ptr<void> hold();

    std::optional<ServerRecord> _currentServer;
    qint64 _connectStamp = 0;
    // Counts taps: a connect flow that a later tap overtook must not set its state.
    quint64 m_tapCount = 0;
    bool _isDisconnectAnimating = false;
    double _statusScale = 1.0;
    QString _proxyIpInfo;
    int m_holds = 0;
    bool m_released = false;
};
