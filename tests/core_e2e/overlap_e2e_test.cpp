// Starts, stops and reconnects that overlap, from the callers that make them,
// against the real host plug-in and the kestro stand-in: each ends where the last
// request puts the proxy, and every caller says so.
#include "tests/core_e2e/proxy_world.h"

#include "services/proxy_lifecycle.h"
#include "utils/service_ports.h"

#include <functional>

using e2e::RouteCall;
using testenv::await;

namespace {

class Overlap : public e2e::ProxyWorld {
public:
    void SetUp() override
    {
        ProxyWorld::SetUp();
        quickOwner(50, 20, 50);
    }


    void startAndWait()
    {
        ASSERT_TRUE(await(ProxyService::instance().startProxy(server)).value("success").toBool());
        ASSERT_TRUE(ProxyService::instance().isRunning());
    }

    // A reconnect, then after gap ms (and between()) another: each answers the restart that carried it.
    void reconnectTwice(int gap, const std::function<void()> &between)
    {
        QVariantMap first, second;
        e2e::keepAnswer(ProxyService::instance().checkToReconnect(), &first);
        testenv::spin(gap);   // fixed: the gap between the requests, the time under test
        between();
        e2e::keepAnswer(ProxyService::instance().checkToReconnect(), &second);
        settle([&] { return !first.isEmpty() && !second.isEmpty(); });
        EXPECT_TRUE(first.value("success").toBool()) << first.value("error").toString().toStdString();
        EXPECT_TRUE(second.value("success").toBool()) << second.value("error").toString().toStdString();
    }

    int otherFreePort() const { return e2e::ownPort({socksPort, httpPort, settings.socksPort, settings.httpPort}); }
};

} // namespace

TEST_F(Overlap, EachEndsWhereTheLastRequestPutsTheProxy)
{
    struct Row {
        const char *name;
        QList<int> gapsMs;
        // Runs the requests with this gap between them; answers whether the last leaves the proxy on.
        std::function<bool(Overlap &, int gap)> run;
    };
    const Row rows[] = {
        {"a control-interface stop while the start is under way", {20, 200, 400},
         [](Overlap &t, int gap) {
             t.setTiming(1000, 0);
             const auto start = t.route("/api/proxy/start");
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             const auto stop = t.route("/api/proxy/stop");
             t.settle([&] { return start->done() && stop->done(); });
             EXPECT_EQ(stop->status(), 200) << stop->body().toStdString();
             EXPECT_EQ(start->status(), 409) << "the start the stop overtook: " << start->body().toStdString();
             return false;
         }},
        {"a control-interface start, then Stop in the tray", {0, 200, 400},
         [](Overlap &t, int gap) {
             t.setTiming(1000, 0);
             const auto start = t.route("/api/proxy/start");
             testenv::waitUntil([] { return !ProxyService::instance().lifecycle().isIdle(); });
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             engine::Tray::instance().clickMenuItem(QStringLiteral("toggle_proxy"));
             t.settle([&] { return start->done(); });
             EXPECT_EQ(start->status(), 409) << start->body().toStdString();
             return false;
         }},
        {"a click on the status button, then Stop in the tray", {300, 900},
         [](Overlap &t, int gap) {
             t.setTiming(600, 0);
             t.panel->toggle();
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             EXPECT_TRUE(trayOffersStop()) << "the tray offers Stop while the proxy is on its way up";
             engine::Tray::instance().clickMenuItem(QStringLiteral("toggle_proxy"));
             t.settle();
             return false;
         }},
        {"two reconnects (two rule switches, a rule change and a Save, two Saves)", {0, 150, 250},
         [](Overlap &t, int gap) {
             t.startAndWait();
             t.reconnectTwice(gap, [] {});
             return true;
         }},
        {"a Save with a new port while another reconnect runs", {0, 150, 250},
         [](Overlap &t, int gap) {
             t.startAndWait();
             t.reconnectTwice(gap, [&t] {
                 t.settings.httpPort = t.otherFreePort();
                 t.settings.apply();
             });
             return true;
         }},
        {"two starts at once", {0, 100},
         [](Overlap &t, int gap) {
             QVariantMap first, second;
             e2e::keepAnswer(ProxyService::instance().startProxy(t.server), &first);
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             e2e::keepAnswer(ProxyService::instance().startProxy(t.server), &second);
             t.settle([&] { return !first.isEmpty() && !second.isEmpty(); });
             EXPECT_TRUE(first.value("success").toBool());
             EXPECT_TRUE(second.value("success").toBool());
             return true;
         }},
        {"a change while a reconnect's start is with the host: the mode, then a port", {700},
         [](Overlap &t, int gap) {
             t.startAndWait();
             t.setTiming(1500, 0);
             t.settings.mode = QStringLiteral("system");
             t.settings.apply();
             t.reconnectTwice(gap, [&t] {
                 t.settings.httpPort = t.otherFreePort();
                 t.settings.apply();
             });
             return true;
         }},
        {"a start, Stop in the tray, a Save with a new port and a start again, all during the first start", {100},
         [](Overlap &t, int gap) {
             t.setTiming(1200, 0);
             QVariantMap first, second, saved;
             e2e::keepAnswer(ProxyService::instance().startProxy(t.server), &first);
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             engine::Tray::instance().clickMenuItem(QStringLiteral("toggle_proxy"));
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             t.settings.socksPort = t.otherFreePort();
             t.settings.apply();
             e2e::keepAnswer(ProxyService::instance().checkToReconnect(), &saved);
             testenv::spin(gap);   // fixed: the gap between the requests, the time under test
             e2e::keepAnswer(ProxyService::instance().startProxy(t.server), &second);
             t.settle([&] { return !first.isEmpty() && !second.isEmpty() && !saved.isEmpty(); });
             EXPECT_TRUE(second.value("success").toBool());
             EXPECT_TRUE(saved.value("success").toBool());
             return true;
         }},
    };
    const e2e::ProxySettings initial = settings;
    for (const Row &row : rows) {
        for (const int gap : row.gapsMs) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(gap) + " ms apart");
            const bool on = row.run(*this, gap);
            expectAtRest(on, settings);
            // The next row begins with the proxy stopped and the first settings.
            setTiming(0, 0);
            await(ProxyService::instance().stopProxy());
            settings = initial;
            settings.apply();
        }
    }
}

// Between a Save and the end of its reconnect, whoever means the running service
// reads its ports, not the settings the reconnect has yet to carry.
TEST_F(Overlap, ThePortsOfTheRunningServiceAreTheOnesItWasStartedWith)
{
    startAndWait();
    const e2e::ProxySettings running = settings;
    const auto pacPort = [] {
        RouteCall pac(HttpServerService::instance().port(), "/");
        EXPECT_TRUE(testenv::waitUntil([&] { return pac.done(); }, 10000));
        const QByteArray body = pac.body();
        const int at = body.indexOf("PROXY 127.0.0.1:");
        return at < 0 ? 0 : body.mid(at + 16).split('"').value(0).toInt();
    };
    ASSERT_EQ(pacPort(), running.httpPort);
    settings.httpPort = otherFreePort();
    settings.socksPort = e2e::ownPort({running.socksPort, running.httpPort, settings.httpPort});
    settings.apply();
    EXPECT_EQ(pacPort(), running.httpPort) << "the PAC script sends traffic to a port nothing listens on";
    EXPECT_EQ(ServicePorts::running(), (ServicePorts::Ports{running.socksPort, running.httpPort}));
    // The probe asks about the service that runs: it is up.
    EXPECT_TRUE(await(ProxyService::instance().getProxyStats()).value("success").toBool());
    EXPECT_TRUE(ProxyService::instance().isRunning());

    const QVariantMap reconnected = await(ProxyService::instance().checkToReconnect());
    ASSERT_TRUE(reconnected.value("success").toBool()) << reconnected.value("error").toString().toStdString();
    EXPECT_EQ(pacPort(), settings.httpPort);
    EXPECT_EQ(ServicePorts::running(), (ServicePorts::Ports{settings.socksPort, settings.httpPort}));
    expectAtRest(true, settings);
}
