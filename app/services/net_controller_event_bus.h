#pragma once
// Tells the acceleration screens that the proxy's running state or the sign-in
// state changed (a counting event bus: listeners take value / 1000).
#include "engine/event_bus.h"

enum NetControllerEventType {
    NetControllerEventProxyOrSignInChanged = 1,
};

class NetControllerEventBus : public engine::NamedEventBus<NetControllerEventBus> {};
