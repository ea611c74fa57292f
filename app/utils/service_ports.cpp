#include "utils/service_ports.h"

#include "utils/settings.h"

namespace {

std::function<ServicePorts::Ports()> &source()
{
    static std::function<ServicePorts::Ports()> fn;
    return fn;
}

} // namespace

void ServicePorts::setSource(std::function<Ports()> fn) { source() = std::move(fn); }

ServicePorts::Ports ServicePorts::fromSettings() { return {int(Setting::socksPort.get()), int(Setting::httpPort.get())}; }

ServicePorts::Ports ServicePorts::running() { return source() ? source()() : fromSettings(); }
