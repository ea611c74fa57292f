#include "screens/network_acceleration/subpages/control_panel_connection.h"

#include "screens/home_page/screen_waits.h"
#include "services/event_logging_service.h"
#include "services/proxy_service.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>

// Reached at each use: a flow that outlives its panel also outlives a test's proxy service.
ProxyService &ControlPanelConnection::proxy() { return ProxyService::instance(); }

ControlPanelConnection::ControlPanelConnection(QObject *parent) : QObject(parent)
{
    connect(&proxy().status(), &engine::ObservableBase::changed, this, &ControlPanelConnection::_redraw);
}

ProxyConnectionState ControlPanelConnection::state() const
{
    if (_isDisconnectAnimating)
        return ProxyConnectionState::disconnecting;
    switch (proxy().phase()) {
    case ProxyStatus::Phase::connecting:
        return ProxyConnectionState::connecting;
    case ProxyStatus::Phase::connected:
        return ProxyConnectionState::connected;
    case ProxyStatus::Phase::disconnecting:
        return ProxyConnectionState::disconnecting;
    case ProxyStatus::Phase::disconnected:
    case ProxyStatus::Phase::failed:
        break;
    }
    return ProxyConnectionState::disconnected;
}

void ControlPanelConnection::_redraw()
{
    if (!m_released)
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
    // A failed probe changes nothing: the state is the proxy's own.
    try {
        co_await proxy().getProxyStats();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "status probe failed:" << e.what();
    }
    if (!self)
        co_return false;
    _redraw();
    co_return proxy().isRunning();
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
    if (isConnected())
        co_await _disconnect();
    else
        co_await _connect(false);
}

QCoro::Task<> ControlPanelConnection::_connect(bool restart)
{
    QPointer<ControlPanelConnection> self(this);
    const auto held = hold();
    EventLoggingService::instance().logEvent(QStringLiteral("con"));
    _proxyIpInfo.clear();
    QVariantMap reply;
    try {
        // Not a conditional expression: g++ 12 evaluates both co_await operands of ?:.
        if (restart)
            reply = co_await proxy().restartProxy(*_currentServer);
        else
            reply = co_await proxy().startProxy(*_currentServer);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _redraw();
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
    const quint64 tap = m_tapCount;
    const qint64 stamp = _connectStamp;
    _redraw();
    if (!isConnected()) {
        // A refusal is reported unless the proxy is on all the same (a later
        // request took over, or the old service still runs).
        const bool refused = !reply.value(QStringLiteral("wait")).toBool() && !reply.value(QStringLiteral("success")).toBool();
        if (refused && reply.contains(QStringLiteral("error")) && !proxy().isOn())
            Q_EMIT startRefused(reply.value(QStringLiteral("error")).toString());
        co_return;
    }
    // Up, and settled: the exit address is looked up on a later turn.
    co_await sleepMs(kDelayAfterConnectMs);
    // A disconnect tapped meanwhile has the last word.
    if (!self || tap != m_tapCount || !isConnected())
        co_return;
    _testProxyIP(stamp);
}

QCoro::Task<QString> ControlPanelConnection::_testProxyIP(qint64 stamp)
{
    QPointer<ControlPanelConnection> self(this);
    // Started and left: it holds the flow until the address is counted.
    const auto held = hold();
    QString text = co_await proxy().getProxyIPInfo();
    if (!self)
        co_return text;
    if (!text.isEmpty()) {
        _proxyIpInfo = text;
        Q_EMIT changed();
    } else {
        co_await sleepMs(800);
        if (!self)
            co_return text;
        text = co_await proxy().getProxyIP();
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
    _redraw();
    try {
        co_await proxy().stopProxy();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _isDisconnectAnimating = false;
        _statusScale = 1.0;
        _redraw();
        Q_EMIT failed(QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Integer steps: ten down from 1.0 and ten up from 0.7, 0.03 apart; drawn
    // only while the panel is there.
    for (int step = 0; step < 20 && !m_released; ++step) {
        if (!self)
            co_return;
        _statusScale = step < 10 ? 1.0 - 0.03 * step : 0.7 + 0.03 * (step - 10);
        _redraw();
        co_await sleepMs(30);
    }
    if (!self)
        co_return;
    _isDisconnectAnimating = false;
    _statusScale = 1.0;
    // Connected still when the host did not stop it.
    _redraw();
}

QCoro::Task<> ControlPanelConnection::reconnect()
{
    const auto held = hold();
    if (!proxy().isOn() || !_currentServer) {
        _redraw();
        co_return;
    }
    ++m_tapCount;
    _connectStamp = QDateTime::currentMSecsSinceEpoch();
    co_await _connect(true);
}
