#include "engine/instance_reset.h"

#include <vector>

namespace engine {
namespace {
std::vector<std::function<void()>> &resets()
{
    static std::vector<std::function<void()>> list;
    return list;
}
} // namespace

void registerInstanceReset(std::function<void()> reset) { resets().push_back(std::move(reset)); }

void resetInstances()
{
    // A reset may make another instance (a destructor reaching instance()):
    // run what was registered, newest first, and leave later registrations in place.
    std::vector<std::function<void()>> list = std::move(resets());
    resets().clear();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        (*it)();
}

} // namespace engine
