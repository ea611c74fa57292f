#include "services/net_controller_event_bus.h"

qint64 NetControllerEventBus::s_counter = 0;

engine::Observable<int> &NetControllerEventBus::eventType()
{
    static engine::Observable<int> value(0);
    return value;
}

void NetControllerEventBus::notifyEvent(int type)
{
    ++s_counter;
    eventType().set(type * 1000 + int(s_counter % 1000));
}
