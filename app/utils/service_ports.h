#pragma once
// The ports of the proxy service that runs, for every reader that means that
// service (the PAC script, the exit-address tests, browser profiles, the status
// probes...): the proxy's owner answers them, so a Save that changed the settings
// is not read as the running service before its reconnect has carried it. A
// reader that means the setting itself reads the setting.
#include <functional>

namespace ServicePorts {

struct Ports {
    int socks = 0;
    int http = 0;
    bool operator==(const Ports &) const = default;
};

// The owner of the proxy sets this when it is made, so utils depend on no
// service; until then, and once it is gone, the settings answer.
void setSource(std::function<Ports()> source);

Ports running();
// The settings as they stand: the ports the next start will use.
Ports fromSettings();

} // namespace ServicePorts
