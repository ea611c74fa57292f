// The control panel's connection flow on its own, against a scripted host: the
// states it passes through, a refused start and a refused stop. The give-up after
// the last probe is tested on the panel (control_panel_test.cpp).
#include "screens/network_acceleration/subpages/control_panel_connection.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "utils/server_core_manage.h"

#include <QPointer>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// Every state the flow shows, in order, each once in a row.
struct StateTrail {
    explicit StateTrail(ControlPanelConnection &flow)
    {
        QObject::connect(&flow, &ControlPanelConnection::changed, &flow, [this, &flow] {
            if (states.isEmpty() || states.last() != flow.state())
                states.append(flow.state());
        });
    }
    QList<ProxyConnectionState> states;
};

struct FlowFixture {
    FlowFixture()
    {
        screens::setUpApp();
        AppSetting::setUserStringConfig("zorvsrvlists", "1,127.0.0.1,1,A,A,0,1,1,4,0,0,1");
        AppSetting::setUserStringConfig("zorvserver", "1");
        server = testenv::await(ServerCoreManager::getServerById("1"));
    }
    ~FlowFixture()
    {
        AppSetting::removeUserConfig("zorvsrvlists");
        AppSetting::removeUserConfig("zorvserver");
    }
    ServerRecord server;
};

using S = ProxyConnectionState;

} // namespace

TEST(ControlPanelConnection, AStartThatWaitsIsProbedUntilThePortIsUpAndASecondTapStops)
{
    FlowFixture fixture;
    ScriptedHost host;
    std::atomic_int probes{0};
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) { return QVariantMap{{"success", ++probes > 3}}; });
    host.answer("getProxyIPInfo", QVariantMap{{"success", false}});
    ControlPanelConnection flow;
    StateTrail trail(flow);
    QStringList checked;
    QObject::connect(&flow, &ControlPanelConnection::proxyIpChecked, &flow, [&](const QString &text) { checked.append(text); });
    flow.setServer(fixture.server);

    flow.toggle();
    EXPECT_EQ(flow.state(), S::connecting);
    ASSERT_TRUE(testenv::waitUntil([&] { return flow.isConnected(); }, 15000));
    EXPECT_EQ(probes.load(), 4) << "no probe once the port is up";
    EXPECT_EQ(host.count("startProxy"), 1);
    EXPECT_TRUE(testenv::waitUntil([&] { return checked.size() == 1; }, 5000)) << "the address is looked up once";

    flow.toggle();
    EXPECT_EQ(flow.state(), S::disconnecting);
    EXPECT_TRUE(flow.disconnectAnimating());
    ASSERT_TRUE(testenv::waitUntil([&] { return flow.state() == S::disconnected; }, 5000));
    EXPECT_FALSE(flow.disconnectAnimating());
    EXPECT_EQ(flow.statusScale(), 1.0);
    EXPECT_EQ(host.count("stopProxy"), 1);
    EXPECT_EQ(trail.states, (QList<S>{S::connecting, S::connected, S::disconnecting, S::disconnected}));
}

TEST(ControlPanelConnection, RefusedStartsAndStopsAndAMissingServerEndWhereTheyBegan)
{
    FlowFixture fixture;
    ScriptedHost host;
    ControlPanelConnection flow;
    QStringList refused;
    int noServer = 0;
    QObject::connect(&flow, &ControlPanelConnection::startRefused, &flow, [&](const QString &e) { refused.append(e); });
    QObject::connect(&flow, &ControlPanelConnection::noServer, &flow, [&] { ++noServer; });

    flow.toggle();
    EXPECT_EQ(noServer, 1);
    EXPECT_EQ(flow.state(), S::disconnected);
    testenv::spin(100);
    EXPECT_EQ(host.count("startProxy"), 0);

    // A refusal with an error reports its key; one without reports nothing.
    flow.setServer(fixture.server);
    host.answer("startProxy", QVariantMap{{"success", false}, {"wait", false}, {"error", "no_auth_network_config"}});
    flow.toggle();
    ASSERT_TRUE(testenv::waitUntil([&] { return refused.size() == 1; }, 15000));
    EXPECT_EQ(refused, QStringList{"no_auth_network_config"});
    EXPECT_EQ(flow.state(), S::disconnected);
    host.answer("startProxy", QVariantMap{{"success", false}, {"wait", false}});
    flow.toggle();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 2; }, 15000));
    testenv::spin(700);
    EXPECT_EQ(flow.state(), S::disconnected);
    EXPECT_EQ(refused.size(), 1);

    // Connected without a wait, after its delay; a stop the host refuses leaves it connected.
    host.answer("startProxy", QVariantMap{{"success", true}});
    flow.toggle();
    ASSERT_TRUE(testenv::waitUntil([&] { return flow.isConnected(); }, 15000));
    host.answer("stopProxy", QVariant(false));
    flow.toggle();
    EXPECT_EQ(flow.state(), S::disconnecting);
    ASSERT_TRUE(testenv::waitUntil([&] { return !flow.disconnectAnimating(); }, 5000));
    EXPECT_EQ(flow.state(), S::connected);
}

TEST(ControlPanelConnection, AReconnectStopsAndStartsOnlyARunningConnection)
{
    FlowFixture fixture;
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}});
    ControlPanelConnection flow;
    flow.setServer(fixture.server);

    testenv::await(flow.reconnect());
    EXPECT_EQ(host.count("stopProxy"), 0);
    EXPECT_EQ(host.count("startProxy"), 0);

    flow.toggle();
    ASSERT_TRUE(testenv::waitUntil([&] { return flow.isConnected(); }, 15000));
    flow.reconnect();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 2; },
                                   ControlPanelConnection::kReconnectPauseMs + 15000));
    EXPECT_EQ(host.count("stopProxy"), 1);
    EXPECT_TRUE(testenv::waitUntil([&] { return flow.isConnected(); }, 5000));

    // A stop the host refuses keeps the old service, so nothing starts.
    host.answer("stopProxy", QVariant(false));
    testenv::await(flow.reconnect());
    EXPECT_EQ(flow.state(), S::connected);
    testenv::spin(ControlPanelConnection::kReconnectPauseMs + 200);
    EXPECT_EQ(host.count("startProxy"), 2);
}

TEST(ControlPanelConnection, AReleasedFlowRunsToItsEndThenDeletesItself)
{
    FlowFixture fixture;
    ScriptedHost host;
    // The exit-address lookup after the connect fails at once: nothing listens there.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    AppSetting::setUserIntConfig("socksPort", closed.serverPort());
    closed.close();
    std::atomic_int probes{0};
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) { return QVariantMap{{"success", ++probes > 2}}; });
    QPointer<ControlPanelConnection> flow = new ControlPanelConnection;
    flow->setServer(fixture.server);
    flow->toggle();
    flow->release();
    testenv::spin(50);
    ASSERT_FALSE(flow.isNull()) << "deleted while its start was still being checked";
    ASSERT_TRUE(testenv::waitUntil([&] { return flow.isNull(); }, 15000));
    EXPECT_EQ(probes.load(), 3);
    EXPECT_EQ(host.count("checkResetProxyConfig"), 0);

    // Released with nothing under way, it goes at once.
    QPointer<ControlPanelConnection> idle = new ControlPanelConnection;
    idle->release();
    EXPECT_TRUE(idle.isNull());
    AppSetting::removeUserConfig("socksPort");
}
