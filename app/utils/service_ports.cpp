#include "utils/service_ports.h"

#include "utils/settings.h"

namespace {

std::function<ServicePorts::Ports()> &portsSource()
{
    static std::function<ServicePorts::Ports()> fn;
    return fn;
}

} // namespace

void ServicePorts::setSource(std::function<Ports()> fn) { portsSource() = std::move(fn); }

ServicePorts::Ports ServicePorts::fromSettings() { return {int(Setting::socksPort.get()), int(Setting::httpPort.get())}; }

ServicePorts::Ports ServicePorts::running() { return portsSource() ? portsSource()() : fromSettings(); }
