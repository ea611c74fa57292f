#include "services/net_controller_event_bus.h"

engine::CountingEventBus &NetControllerEventBus::bus()
{
    static engine::CountingEventBus instance;
    return instance;
}

engine::Observable<int> &NetControllerEventBus::eventType() { return bus().eventType(); }

void NetControllerEventBus::notifyEvent(int type) { bus().notifyEvent(type); }
