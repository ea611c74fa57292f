// The helper on its own, against the real host plug-in and the kestro stand-in:
// a service that crashes and that the host's supervisor starts again, and a
// service slow to take its lock. What the window, the tray, the control
// interface and the host show agrees throughout, and every request does what it
// says.
#include "tests/core_e2e/proxy_world.h"

#include "host/helper_control/process_monitor.h"
#include "host/helper_control/process_starter.h"
#include "services/proxy_lifecycle.h"

#include <csignal>
#include <functional>

using testenv::await;

namespace {

class HelperOnItsOwn : public e2e::ProxyWorld {
public:
    void SetUp() override
    {
        ProxyWorld::SetUp();
        quickOwner(50, 20, 50);
    }

    ProxyLifecycle &owner() { return ProxyService::instance().lifecycle(); }

    // No restart is pending or can come: the supervisor has let the service go.
    static bool supervisorLetGo()
    {
        const auto record = ProcessMonitor::sharedInstance().getProcessInfo(QLatin1String(ProcessStarter::kProcessKey));
        return !record || record->isExiting || !record->autoRestart;
    }

    // Kills the running service as a crash would, and probes its port as the
    // panel does, once the port has closed: inside the supervisor's restart delay.
    pid_t crashAndProbe()
    {
        const pid_t pid = hosttest::lockedPid();
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            return pid;
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(testenv::waitUntil([&] { return !ProcessStarter::isPortInUse(settings.socksPort); }, 5000));
        const QVariantMap probe = await(ProxyService::instance().getProxyStats());
        EXPECT_FALSE(probe.value("success").toBool());
        return pid;
    }
};

} // namespace

// A probe in the restart window shows the proxy coming back, not off; what comes
// next is what the last request (or the helper) says.
TEST_F(HelperOnItsOwn, AServiceThatCrashesIsShownComingBackAndEachRequestThenDoesWhatItSays)
{
    struct Row {
        const char *name;
        const char *timing;   // of the restarted service
        // After the probe; answers whether the proxy ends on.
        std::function<bool(HelperOnItsOwn &, pid_t crashed)> next;
    };
    const Row rows[] = {
        {"nothing: the restarted service answers and the proxy is on again", "",
         [](HelperOnItsOwn &t, pid_t crashed) {
             EXPECT_TRUE(testenv::waitUntil([] { return ProxyService::instance().isRunning(); }, 20000));
             t.settle();
             EXPECT_NE(hosttest::lockedPid(), crashed);
             return true;
         }},
        {"Stop in the tray: the restart is called off and the system proxy switched off", "",
         [](HelperOnItsOwn &, pid_t) {
             EXPECT_TRUE(trayOffersStop()) << trayLabel().toStdString();
             engine::Tray::instance().clickMenuItem(QStringLiteral("toggle_proxy"));
             return false;
         }},
        {"a control-interface stop: answered once nothing runs or will", "",
         [](HelperOnItsOwn &t, pid_t) {
             const auto stop = t.route("/api/proxy/stop");
             t.settle([&] { return stop->done(); });
             EXPECT_EQ(stop->status(), 200) << stop->body().toStdString();
             EXPECT_TRUE(serviceProcesses().isEmpty());
             return false;
         }},
        {"a mode change and its reconnect: the new mode runs", "",
         [](HelperOnItsOwn &t, pid_t) {
             t.settings.mode = QStringLiteral("tun");
             t.settings.apply();
             QVariantMap reconnected;
             e2e::keepAnswer(ProxyService::instance().checkToReconnect(), &reconnected);
             t.settle([&] { return !reconnected.isEmpty(); });
             EXPECT_TRUE(reconnected.value("success").toBool()) << reconnected.value("error").toString().toStdString();
             return true;
         }},
        {"the restarted service ends at once: gone, and the host ends the system proxy", "exit=0",
         [](HelperOnItsOwn &, pid_t) { return false; }},
        {"the restarted service keeps failing: gone past the bound, and its restarts end", "exit=1",
         [](HelperOnItsOwn &, pid_t) { return false; }},
    };
    ProxyLifecycle::setRecoverBoundMs(5000);
    const e2e::ProxySettings initial = settings;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        settings.mode = QStringLiteral("system");
        settings.apply();
        ASSERT_TRUE(await(ProxyService::instance().startProxy(server)).value("success").toBool());
        ASSERT_TRUE(SystemProxySettings::instance().enabledProxyCount() > 0);
        hosttest::writeFile(timingFile, row.timing);
        const pid_t crashed = crashAndProbe();
        EXPECT_EQ(ProxyService::instance().phase(), ProxyStatus::Phase::connecting) << "shown off while the supervisor restarts it";
        EXPECT_TRUE(trayOffersStop()) << trayLabel().toStdString();
        const bool on = row.next(*this, crashed);
        settle([] { return true; }, 30000);
        if (!on) {
            EXPECT_TRUE(testenv::waitUntil(supervisorLetGo, 5000)) << "a restart is still pending";
        }
        expectAtRest(on, settings);
        hosttest::writeFile(timingFile, "");
        await(ProxyService::instance().stopProxy());
        settings = initial;
        settings.apply();
    }
}

// The start waits for the helper's lock as long as the app waits for its port;
// a stop during that wait still ends the start, which answers as cancelled.
TEST_F(HelperOnItsOwn, AStartWaitsForASlowLockAndAStopDuringTheWaitEndsIt)
{
    for (const int lockMs : {6000, 15000}) {
        SCOPED_TRACE(std::to_string(lockMs) + " ms to the lock");
        setTiming(lockMs, 0);
        const QVariantMap reply = await(ProxyService::instance().startProxy(server), 60000);
        EXPECT_TRUE(reply.value("success").toBool()) << reply.value("error").toString().toStdString();
        settle();
        expectAtRest(true, settings);
        setTiming(0, 0);
        await(ProxyService::instance().stopProxy());
    }

    setTiming(6000, 0);
    const auto start = route("/api/proxy/start");
    // The host has launched the service and waits for its lock.
    ASSERT_TRUE(testenv::waitUntil([] { return !serviceProcesses().isEmpty(); }, 10000));
    engine::Tray::instance().clickMenuItem(QStringLiteral("toggle_proxy"));
    settle([&] { return start->done(); }, 60000);
    EXPECT_EQ(start->status(), 409) << start->body().toStdString();
    expectAtRest(false, settings);
}
