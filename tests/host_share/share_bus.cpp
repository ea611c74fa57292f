// No test of this program reaches the machine's own system bus: a service-
// discovery daemon there would announce the test servers on the real network.
// The tests that want a daemon start their own, on a bus of their own.
#include <cstdlib>

namespace {
const int kShareTestsHaveNoSystemBus = [] {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/proc/no-system-bus-for-share-tests", 1);
    return 0;
}();
} // namespace
