#pragma once
// Tells the acceleration screens that the proxy's running state or the sign-in
// state changed. eventType = type * 1000 + (running counter mod 1000), so two
// notifications of one type still change the value; listeners take value / 1000.
#include "engine/observable.h"

enum NetControllerEventType {
    NetControllerEventProxyOrSignInChanged = 1,
};

class NetControllerEventBus {
public:
    static engine::Observable<int> &eventType();
    static void notifyEvent(int type);

    // The type a listener reads from a value of eventType.
    static int typeOf(int value) { return value / 1000; }

private:
    static qint64 s_counter;
};
