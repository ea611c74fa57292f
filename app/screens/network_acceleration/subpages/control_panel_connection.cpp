#include "screens/network_acceleration/subpages/control_panel_connection.h"

#include "screens/home_page/screen_waits.h"
#include "services/event_logging_service.h"
#include "services/proxy_service.h"
#include "utils/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>

namespace {

int g_pollIntervalMs = 0;

} // namespace

void ControlPanelConnection::setPollIntervalMs(int ms) { g_pollIntervalMs = ms > 0 ? ms : 0; }

int ControlPanelConnection::pollIntervalMs() { return g_pollIntervalMs > 0 ? g_pollIntervalMs : kPollIntervalMs; }

ControlPanelConnection::ControlPanelConnection(QObject *parent) : QObject(parent), _proxyService(ProxyService::instance()) {}

void ControlPanelConnection::_setState(ProxyConnectionState state)
{
    _connectionState = state;
    Q_EMIT changed();
}

std::shared_ptr<void> ControlPanelConnection::hold()
{
    ++m_holds;
    QPointer<ControlPanelConnection> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self && --self->m_holds == 0 && self->m_released)
            self->deleteLater();
    });
}

void ControlPanelConnection::release()
{
    m_released = true;
    // Nothing runs that could still use it; a flow under way deletes it when it ends.
    if (m_holds == 0)
        delete this;
}

void ControlPanelConnection::_updateConectedCount()
{
    // Read and written at each use: a panel shown meanwhile counts on from here.
    const int count = int(Setting::connectedCount.get()) + 1;
    Setting::connectedCount.set(count);
    Q_EMIT connectionCounted(count);
}

QCoro::Task<bool> ControlPanelConnection::loadStatus()
{
    QPointer<ControlPanelConnection> self(this);
    const auto held = hold();
    const bool up = co_await _probeSocksPort();
    if (!self)
        co_return false;
    _setState(up ? ProxyConnectionState::connected : ProxyConnectionState::disconnected);
    co_return up;
}

QCoro::Task<bool> ControlPanelConnection::_probeSocksPort()
{
    // A failed probe counts as down.
    try {
        const QVariantMap reply = co_await _proxyService.getProxyStats();
        co_return reply.value(QStringLiteral("success")).toBool();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[ControlPanel] status probe failed:" << e.what();
    }
    co_return false;
}

QCoro::Task<> ControlPanelConnection::toggle()
{
    const auto held = hold();
    _connectStamp = QDateTime::currentMSecsSinceEpoch();
    ++m_tapCount;
    if (!_currentServer) {
        Q_EMIT noServer();
        co_return;
    }
    const bool wasConnected = isConnected();
    if (!wasConnected)
        _setState(ProxyConnectionState::connecting);
    if (wasConnected)
        co_await _disconnect();
    else
        co_await _connect();
}

QCoro::Task<> ControlPanelConnection::_connect()
{
    QPointer<ControlPanelConnection> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("con"));
    _proxyIpInfo.clear();
    _setState(ProxyConnectionState::connecting);
    QVariantMap reply;
    try {
        reply = co_await _proxyService.startProxy(*_currentServer);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _setState(ProxyConnectionState::disconnected);
        Q_EMIT failed(QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    co_await _handleStartReply(reply);
}

QCoro::Task<> ControlPanelConnection::_handleStartReply(QVariantMap reply)
{
    QPointer<ControlPanelConnection> self(this);
    if (reply.value(QStringLiteral("wait")).toBool()) {
        _setState(ProxyConnectionState::connecting);
        co_await _checkStatusAfterConect();
    } else if (reply.value(QStringLiteral("success")).toBool()) {
        const qint64 stamp = _connectStamp;
        QTimer::singleShot(10, this, [self, stamp, held = hold()] {
            if (self)
                self->_testProxyIP(stamp);
        });
        QTimer::singleShot(10, this, [self, held = hold()] {
            if (self)
                self->_delayAfterConnect();
        });
    } else {
        _setState(ProxyConnectionState::disconnected);
        if (reply.contains(QStringLiteral("error")))
            Q_EMIT startRefused(reply.value(QStringLiteral("error")).toString());
    }
}

QCoro::Task<> ControlPanelConnection::_delayAfterConnect()
{
    QPointer<ControlPanelConnection> self(this);
    const auto held = hold();
    const quint64 tap = m_tapCount;
    co_await sleepMs(kDelayAfterConnectMs);
    if (!self || tap != m_tapCount)
        co_return;
    _setState(ProxyConnectionState::connected);
}

QCoro::Task<> ControlPanelConnection::_checkStatusAfterConect()
{
    QPointer<ControlPanelConnection> self(this);
    const quint64 tap = m_tapCount;
    const bool up = co_await _checkConectSucStatus();
    if (!self || up || tap != m_tapCount)
        co_return;
    _setState(ProxyConnectionState::disconnected);
}

QCoro::Task<bool> ControlPanelConnection::_checkConectSucStatus()
{
    QPointer<ControlPanelConnection> self(this);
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
            _setState(ProxyConnectionState::connected);
            co_return true;
        }
        co_await sleepMs(pollIntervalMs());
        if (!self || tap != m_tapCount)
            co_return false;
    }
    _proxyService.checkResetProxyConfig();
    co_return false;
}

QCoro::Task<QString> ControlPanelConnection::_testProxyIP(qint64 stamp)
{
    QPointer<ControlPanelConnection> self(this);
    // Started and left: it holds the flow until the address is counted.
    const auto held = hold();
    QString text = co_await _proxyService.getProxyIPInfo();
    if (!self)
        co_return text;
    if (!text.isEmpty()) {
        _proxyIpInfo = text;
        Q_EMIT changed();
    } else {
        co_await sleepMs(800);
        if (!self)
            co_return text;
        text = co_await _proxyService.getProxyIP();
        if (!self)
            co_return text;
    }
    if (text.size() < 4 && stamp == _connectStamp && isConnected()) {
        _proxyIpInfo.clear();
        Q_EMIT changed();
        Q_EMIT serverUnavailable();
    }
    if (!text.isEmpty())
        _updateConectedCount();
    Q_EMIT proxyIpChecked(text);
    co_return text;
}

QCoro::Task<> ControlPanelConnection::_disconnect()
{
    QPointer<ControlPanelConnection> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("discon"));
    _isDisconnectAnimating = true;
    _statusScale = 1.0;
    _setState(ProxyConnectionState::disconnecting);
    bool stopped = false;
    try {
        stopped = co_await _proxyService.stopProxy();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _isDisconnectAnimating = false;
        _statusScale = 1.0;
        _setState(ProxyConnectionState::disconnected);
        Q_EMIT failed(QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Integer steps: ten down from 1.0 and ten up from 0.7, 0.03 apart; drawn
    // only while the panel is there.
    for (int step = 0; step < 20 && !m_released; ++step) {
        if (!self)
            co_return;
        _statusScale = step < 10 ? 1.0 - 0.03 * step : 0.7 + 0.03 * (step - 10);
        Q_EMIT changed();
        co_await sleepMs(30);
    }
    if (!self || m_released)
        co_return;
    _isDisconnectAnimating = false;
    _statusScale = 1.0;
    _setState(stopped ? ProxyConnectionState::disconnected : ProxyConnectionState::connected);
}

QCoro::Task<> ControlPanelConnection::reconnect()
{
    QPointer<ControlPanelConnection> self(this);
    const auto held = hold();
    if (!isConnected()) {
        Q_EMIT changed();
        co_return;
    }
    bool stopped = false;
    try {
        stopped = co_await _proxyService.stopProxy();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[ControlPanel] stop before reconnect failed:" << e.what();
    }
    if (!self)
        co_return;
    // Starting again while the old service still runs would be refused by the host.
    _setState(stopped ? ProxyConnectionState::disconnected : ProxyConnectionState::connected);
    if (!stopped)
        co_return;
    co_await sleepMs(kReconnectPauseMs);
    if (!self)
        co_return;
    co_await toggle();
}
