#pragma once
// Tells the acceleration screens that the proxy's running state or the sign-in
// state changed (a counting event bus: listeners take value / 1000).
#include "engine/event_bus.h"

enum NetControllerEventType {
    NetControllerEventProxyOrSignInChanged = 1,
};

class NetControllerEventBus {
public:
    static engine::Observable<int> &eventType();
    static void notifyEvent(int type);

    // The type a listener reads from a value of eventType.
    static int typeOf(int value) { return engine::CountingEventBus::typeOf(value); }

private:
    static engine::CountingEventBus &bus();
};
