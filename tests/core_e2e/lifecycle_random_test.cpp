// Random sequences of starts, stops, reconnects, settings changes, sign-outs and
// crashes of the running helper (which the host's supervisor restarts), from every
// caller at random gaps, against the real host plug-in and the kestro stand-in
// whose starts and stops take a random while. After each sequence, at
// rest: the helper runs exactly when the last request leaves the proxy on, with
// the latest settings on its command line and in its files, and the app's state,
// the panel, the tray menu and the control interface agree.
//
// QUORVIX_LIFECYCLE_SEQUENCES (default 200), QUORVIX_LIFECYCLE_MAX_DELAY_MS (the
// stand-in's longest start and stop, default 60; 3000 for the long run),
// QUORVIX_LIFECYCLE_MAX_GAP_MS (default 60) and QUORVIX_LIFECYCLE_SEED (default
// from the clock) set a run. A failing sequence prints its seed: that seed with
// QUORVIX_LIFECYCLE_SEQUENCES=1 runs it again.
#include "tests/core_e2e/proxy_world.h"

#include "host/helper_control/process_starter.h"
#include "services/net_controller_event_bus.h"
#include "services/proxy_lifecycle.h"
#include "utils/service_ports.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>
#include <list>

using testenv::await;

namespace {

int knob(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

QCoro::Task<> keepMap(QCoro::Task<QVariantMap> request, std::shared_ptr<std::optional<QVariantMap>> answer) { *answer = co_await std::move(request); }
QCoro::Task<> keepBool(QCoro::Task<bool> request, std::shared_ptr<std::optional<bool>> answer) { *answer = co_await std::move(request); }

class LifecycleRandom : public e2e::ProxyWorld {
public:
    void SetUp() override
    {
        ProxyWorld::SetUp();
        quickOwner(20, 10, 20);
        const int second = e2e::ownPort({socksPort, httpPort});
        const int third = e2e::ownPort({socksPort, httpPort, second});
        socksPorts = {socksPort, second};
        httpPorts = {httpPort, third};
    }

    enum class Command { panelTap, trayToggle, routeStart, routeStop, start, stop, reconnect, settingsChange, signOut, crash };

    // What one sequence left to be answered.
    struct Pending {
        struct Route {
            std::unique_ptr<e2e::RouteCall> call;
            bool start = false;
            bool overtaken = false; // a stop that a later start may have overtaken
        };
        struct Stop {
            std::shared_ptr<std::optional<bool>> answer;
            bool overtaken = false;
        };
        std::list<Route> routes;
        QList<std::shared_ptr<std::optional<QVariantMap>>> starts, reconnects, probes;
        QList<Stop> stops;
        QList<pid_t> crashed;
        // A request that wants the proxy on came: the stops before it may be overtaken.
        void startCame()
        {
            for (Route &r : routes)
                r.overtaken = r.overtaken || !r.start;
            for (Stop &s : stops)
                s.overtaken = true;
        }
        bool answered() const
        {
            for (const auto &r : routes)
                if (!r.call->done())
                    return false;
            for (const auto &a : starts)
                if (!*a)
                    return false;
            for (const auto &a : reconnects)
                if (!*a)
                    return false;
            for (const auto &a : probes)
                if (!*a)
                    return false;
            for (const auto &s : stops)
                if (!*s.answer)
                    return false;
            return true;
        }
    };

    e2e::ProxySettings randomSettings(QRandomGenerator &rng) const
    {
        static const char *const modes[] = {"tun", "system", "tunfix"};
        e2e::ProxySettings s;
        s.mode = QString::fromLatin1(modes[rng.bounded(3)]);
        s.socksPort = socksPorts[rng.bounded(2)];
        s.httpPort = httpPorts[rng.bounded(2)];
        return s;
    }

    // Waits until a request that goes through a hop of its own has reached the proxy's owner.
    static void waitForArrival(quint64 before, const std::function<bool()> &answered)
    {
        testenv::waitUntil([&] { return ProxyService::instance().lifecycle().requestCount() > before || answered(); }, 5000);
    }

    // Runs one sequence; answers the last intent (on or off) and what was done, in words.
    bool runSequence(quint32 seed, int maxDelayMs, int maxGapMs, QStringList &log, Pending &pending)
    {
        QRandomGenerator rng(seed);
        ProxyLifecycle &owner = ProxyService::instance().lifecycle();
        // Where the sequence begins: its own settings, the proxy on or off.
        const bool beginOn = rng.bounded(2) == 1;
        const e2e::ProxySettings begin = randomSettings(rng);
        setTiming(0, 0);
        const bool changed = begin.mode != settings.mode || begin.socksPort != settings.socksPort || begin.httpPort != settings.httpPort;
        settings = begin;
        settings.apply();
        if (beginOn && changed)
            await(ProxyService::instance().checkToReconnect());
        if (beginOn)
            await(ProxyService::instance().startProxy(server));
        else
            await(ProxyService::instance().stopProxy());
        bool on = beginOn;
        log << QStringLiteral("begin %1 %2").arg(on ? "on" : "off", QString::fromStdString(settings.text()));

        const int steps = 1 + int(rng.bounded(4));
        for (int step = 0; step < steps; ++step) {
            if (step == 0 || rng.bounded(3) == 0) {
                const int startMs = int(rng.bounded(maxDelayMs + 1));
                const int stopMs = int(rng.bounded(maxDelayMs + 1));
                setTiming(startMs, stopMs);
                log << QStringLiteral("timing start=%1 stop=%2").arg(startMs).arg(stopMs);
            }
            const auto command = Command(rng.bounded(10));
            const quint64 before = owner.requestCount();
            switch (command) {
            case Command::panelTap: {
                const ProxyConnectionState state = panel->state();
                // The status button takes no tap while it shows a connect or disconnect under way.
                if (state == ProxyConnectionState::connecting || state == ProxyConnectionState::disconnecting) {
                    log << "panel tap (not tappable)";
                    break;
                }
                on = state != ProxyConnectionState::connected;
                if (on)
                    pending.startCame();
                panel->toggle();
                log << QStringLiteral("panel tap -> %1").arg(on ? "on" : "off");
                break;
            }
            case Command::trayToggle:
                on = !trayOffersStop();
                if (on)
                    pending.startCame();
                engine::Tray::instance().clickMenuItem(QStringLiteral("toggle_proxy"));
                waitForArrival(before, [] { return false; });
                log << QStringLiteral("tray toggle -> %1").arg(on ? "on" : "off");
                break;
            case Command::routeStart:
            case Command::routeStop: {
                const bool start = command == Command::routeStart;
                if (start)
                    pending.startCame();
                pending.routes.push_back({route(start ? "/api/proxy/start" : "/api/proxy/stop"), start, false});
                const e2e::RouteCall *call = pending.routes.back().call.get();
                waitForArrival(before, [call] { return call->done(); });
                on = start;
                log << (start ? "route start" : "route stop");
                break;
            }
            case Command::start: {
                auto answer = std::make_shared<std::optional<QVariantMap>>();
                pending.startCame();
                pending.starts.append(answer);
                keepMap(ProxyService::instance().startProxy(server), answer);
                on = true;
                log << "start";
                break;
            }
            case Command::stop:
            case Command::signOut: {
                auto answer = std::make_shared<std::optional<bool>>();
                pending.stops.append({answer, false});
                keepBool(ProxyService::instance().stopProxy(), answer);
                if (command == Command::signOut)
                    NetControllerEventBus::notifyEvent(NetControllerEventProxyOrSignInChanged);
                on = false;
                log << (command == Command::signOut ? "sign-out" : "stop");
                break;
            }
            case Command::crash: {
                const bool probe = rng.bounded(2) == 0;
                // The helper crashes mid-run: once the service the last request asks for is up.
                const auto upAtRest = [&owner] {
                    const pid_t locked = hosttest::lockedPid();
                    return owner.isIdle() && ProxyService::instance().isRunning() && locked > 0 && !hosttest::processGone(locked)
                        && !hosttest::isZombie(locked) && ProcessStarter::isPortInUse(ServicePorts::running().socks);
                };
                if (!on || !testenv::waitUntil(upAtRest, 10000)) {
                    log << "crash (no service up)";
                    break;
                }
                const int port = ServicePorts::running().socks;
                const pid_t pid = hosttest::lockedPid();
                ::kill(pid, SIGKILL);
                pending.crashed.append(pid);
                if (probe) {
                    // A probe as the panel makes it, inside the supervisor's restart delay.
                    testenv::waitUntil([port] { return !ProcessStarter::isPortInUse(port); }, 5000);
                    auto answer = std::make_shared<std::optional<QVariantMap>>();
                    pending.probes.append(answer);
                    keepMap(ProxyService::instance().getProxyStats(), answer);
                }
                log << (probe ? "helper crash, probed in the restart window" : "helper crash");
                break;
            }
            case Command::settingsChange:
                settings = randomSettings(rng);
                settings.apply();
                log << QStringLiteral("settings %1, then").arg(QString::fromStdString(settings.text()));
                [[fallthrough]];
            case Command::reconnect: {
                auto answer = std::make_shared<std::optional<QVariantMap>>();
                pending.reconnects.append(answer);
                keepMap(ProxyService::instance().checkToReconnect(), answer);
                log << "reconnect";
                break;
            }
            }
            const int gap = rng.bounded(3) == 0 ? 0 : int(rng.bounded(maxGapMs + 1));
            if (gap > 0)
                testenv::spin(gap);   // fixed: the gap between the requests, the time under test
        }
        return on;
    }

    QList<int> socksPorts, httpPorts;
};

} // namespace

TEST_F(LifecycleRandom, EverySequenceEndsWhereItsLastRequestPutsTheProxy)
{
    const int sequences = knob("QUORVIX_LIFECYCLE_SEQUENCES", 200);
    const int maxDelayMs = knob("QUORVIX_LIFECYCLE_MAX_DELAY_MS", 60);
    const int maxGapMs = knob("QUORVIX_LIFECYCLE_MAX_GAP_MS", 60);
    const quint32 seed = quint32(knob("QUORVIX_LIFECYCLE_SEED", int(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff)));
    std::printf("[ lifecycle ] %d sequences from seed %u, delays up to %d ms, gaps up to %d ms\n", sequences, seed, maxDelayMs, maxGapMs);
    QElapsedTimer timer;
    timer.start();
    ProxyLifecycle &owner = ProxyService::instance().lifecycle();
    int done = 0;
    for (int i = 0; i < sequences; ++i) {
        const quint32 sequenceSeed = seed + quint32(i);
        QStringList log;
        Pending pending;
        const bool on = runSequence(sequenceSeed, maxDelayMs, maxGapMs, log, pending);
        // A crashed service is back once the supervisor has restarted it.
        const auto serviceBack = [&] {
            const pid_t pid = hosttest::lockedPid();
            return !on
                || (pid > 0 && !pending.crashed.contains(pid) && !hosttest::processGone(pid) && !hosttest::isZombie(pid)
                    && ProcessStarter::isPortInUse(settings.socksPort));
        };
        const bool rest = testenv::waitUntil([&] { return owner.isIdle() && pending.answered() && !panel->disconnectAnimating() && serviceBack(); }, 60000);
        testenv::drainEvents();   // what the last answers posted
        EXPECT_TRUE(rest && owner.isIdle()) << "never came to rest";
        expectAtRest(on, settings);
        // Every caller had its answer, and none says the proxy failed.
        for (const auto &r : pending.routes) {
            const int status = r.call->status();
            if (r.start)
                EXPECT_TRUE(status == 200 || status == 409) << "route start: " << status << " " << r.call->body().toStdString();
            else
                EXPECT_TRUE(status == 200 || status == 400 || (r.overtaken && status == 502)) << "route stop: " << status << " " << r.call->body().toStdString();
        }
        for (const auto &answer : pending.starts)
            EXPECT_TRUE(answer->value().value("success").toBool() || answer->value().value("cancelled").toBool()) << "start";
        for (const auto &stop : pending.stops)
            EXPECT_TRUE(stop.answer->value_or(false) || stop.overtaken) << "stop";
        for (const auto &answer : pending.reconnects)
            EXPECT_TRUE(answer->value().value("success").toBool()) << "reconnect: " << answer->value().value("error").toString().toStdString();
        // Sometimes the control interface stops a proxy that is on: it answers when it is gone.
        if (on && !HasFailure() && (sequenceSeed % 8) == 0) {
            const auto stop = route("/api/proxy/stop");
            EXPECT_TRUE(testenv::waitUntil([&] { return stop->done(); }, 20000));
            EXPECT_EQ(stop->status(), 200) << stop->body().toStdString();
            EXPECT_TRUE(serviceProcesses().isEmpty()) << "answered before the service was gone";
            testenv::waitUntil([&] { return owner.isIdle(); }, 10000);
            expectAtRest(false, settings);
        }
        ++done;
        if (done % 100 == 0) {
            std::printf("[ lifecycle ] %d sequences in %.1f s\n", done, double(timer.elapsed()) / 1000.0);
            std::fflush(stdout);
        }
        if (HasFailure()) {
            std::printf("[ lifecycle ] sequence %d failed; run it again with QUORVIX_LIFECYCLE_SEED=%u QUORVIX_LIFECYCLE_SEQUENCES=1 "
                        "QUORVIX_LIFECYCLE_MAX_DELAY_MS=%d QUORVIX_LIFECYCLE_MAX_GAP_MS=%d\n  %s\n",
                        i, sequenceSeed, maxDelayMs, maxGapMs, qPrintable(log.join(QStringLiteral("\n  "))));
            break;
        }
    }
    std::printf("[ lifecycle ] %d sequences in %.1f s\n", done, double(timer.elapsed()) / 1000.0);
    std::fflush(stdout);
}
