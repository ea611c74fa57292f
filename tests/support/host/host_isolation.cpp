// Programs that link the host: no helper or service a test started outlives it,
// or its restart would land in the next test.
#include "host/helper_control/process_monitor.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_isolation.h"

namespace {
const bool g_registered = [] {
    testenv::addResetHook([] {
        ProcessMonitor::sharedInstance().stopAllProcesses();
        // The plug-in lives for the whole process: its flags start as after a launch.
        if (ZintraProxyPlugin *plugin = ZintraProxyPlugin::instance()) {
            plugin->setProxyIsRunning(false);
            plugin->setMustFrontRunning(false);
        }
    });
    return true;
}();
} // namespace
