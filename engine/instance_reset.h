#pragma once
// Process-wide instances that keep state (services reached through instance())
// register how to drop it. resetInstances() drops them all, newest first, so
// the next instance() starts as on a fresh start; the test support calls it
// between test cases.
#include "engine/export.h"
#include <functional>
#include <utility>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

void registerInstanceReset(std::function<void()> reset);
void resetInstances();

// The instance in slot, made by make() at first use and dropped by resetInstances().
template <typename T, typename Make>
T &resettableInstance(T *&slot, Make make)
{
    if (!slot) {
        slot = make();
        registerInstanceReset([&slot] { delete std::exchange(slot, nullptr); });
    }
    return *slot;
}

} // namespace engine

QUORVIX_ENGINE_API_END
