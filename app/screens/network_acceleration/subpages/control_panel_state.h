#pragma once
// The proxy connection's states, shared by the widget-free connection flow and
// the status button that draws them.
#include <QString>

enum class ProxyConnectionState { disconnected, connecting, connected, disconnecting };

// The state's name as the rest of the app logs and compares it.
inline QString proxyConnectionStateName(ProxyConnectionState state)
{
    switch (state) {
    case ProxyConnectionState::connecting:
        return QStringLiteral("ProxyConnectionState.connecting");
    case ProxyConnectionState::connected:
        return QStringLiteral("ProxyConnectionState.connected");
    case ProxyConnectionState::disconnecting:
        return QStringLiteral("ProxyConnectionState.disconnecting");
    case ProxyConnectionState::disconnected:
        break;
    }
    return QStringLiteral("ProxyConnectionState.disconnected");
}
