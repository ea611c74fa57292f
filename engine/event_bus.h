#pragma once
// An event bus over one observable integer: notifying type t sets it to
// t * 1000 + (a running counter mod 1000), so two equal notifications still
// change the value; listeners read the type as value / 1000.
#include "engine/export.h"
#include "engine/observable.h"

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class CountingEventBus {
public:
    Observable<int> &eventType() { return m_value; }

    void notifyEvent(int type)
    {
        ++m_counter;
        m_value.set(type * 1000 + int(m_counter % 1000));
    }

    static int typeOf(int value) { return value / 1000; }

private:
    Observable<int> m_value{0};
    qint64 m_counter = 0;
};

// One process-wide counting bus for each Owner, reached through static members:
// class MyBus : public engine::NamedEventBus<MyBus> {};
template <typename Owner>
class NamedEventBus {
public:
    static Observable<int> &eventType() { return bus().eventType(); }
    static void notifyEvent(int type) { bus().notifyEvent(type); }
    // The type a listener reads from a value of eventType.
    static int typeOf(int value) { return CountingEventBus::typeOf(value); }

private:
    static CountingEventBus &bus()
    {
        static CountingEventBus instance;
        return instance;
    }
};

} // namespace engine

QUORVIX_ENGINE_API_END
