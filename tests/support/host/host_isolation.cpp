// Programs that link the host: no helper or service a test started outlives it,
// or its restart would land in the next test.
#include "host/helper_control/process_monitor.h"
#include "support/test_isolation.h"

namespace {
const bool g_registered = [] {
    testenv::addResetHook([] { ProcessMonitor::sharedInstance().stopAllProcesses(); });
    return true;
}();
} // namespace
