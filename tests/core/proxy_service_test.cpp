#include "core_fixture.h"

#include "engine/standard_codec.h"
#include "services/net_controller_event_bus.h"

#include <QJsonDocument>
#include <functional>

using namespace coretest;

namespace {

QVariantMap startReply(bool success, const QString &error = QString())
{
    return {{"success", success}, {"wait", success}, {"error", error}, {"remotePort", 1089}, {"httpPort", 2026}, {"localHost", "127.0.0.1"}};
}

class ProxyServiceTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        rebuilds = 0;
        ProxyService::setTrayMenuRebuilder([this] { ++rebuilds; });
        ProxyLifecycle::setReconnectPauseMs(1);
        ProxyLifecycle::setPollIntervalMs(1);
        ProxyLifecycle::setSettleMs(1);
    }
    void TearDown() override
    {
        ProxyService::setTrayMenuRebuilder(nullptr);
        ProxyLifecycle::setReconnectPauseMs(0);
        ProxyLifecycle::setPollIntervalMs(0);
        ProxyLifecycle::setSettleMs(0);
        CoreTest::TearDown();
    }
    QVariantMap start()
    {
        ServerRecord server = await(ServerCoreManager::getCurrentServer());
        return await(ProxyService::instance().startProxy(server));
    }
    // A start made now: a running proxy is stopped first.
    QVariantMap restart()
    {
        return await(ProxyService::instance().restartProxy(await(ServerCoreManager::getCurrentServer())));
    }
    static ProxyStatus status() { return ProxyService::instance().status().value(); }
    QVariantMap sentStartRequest() const
    {
        const auto calls = host->callsOf("startProxy");
        return calls.isEmpty() ? QVariantMap() : calls.last().arguments.toMap();
    }
    int rebuilds = 0;
};

} // namespace

TEST_F(ProxyServiceTest, StartRequestCarriesTheLocalSettingsByPreference)
{
    host->answer("startProxy", Answer::of(startReply(true)));
    const QVariantMap reply = start();
    EXPECT_TRUE(reply.value("success").toBool());
    EXPECT_TRUE(ProxyService::instance().isRunning());
    EXPECT_GE(rebuilds, 1);

    QVariantMap req = sentStartRequest();
    EXPECT_EQ(req.value("appConfigPath").toString(), path("start_cfg.json"));
    EXPECT_EQ(req.value("usepac"), QVariant(1));
    EXPECT_EQ(req.value("pacFilePath").toString(), "http://127.0.0.1:18083");
    EXPECT_EQ(req.value("listenHost").toString(), "127.0.0.1");
    EXPECT_EQ(req.value("httpPort"), QVariant(2026));
    EXPECT_EQ(req.value("socksPort"), QVariant(1089));
    EXPECT_EQ(req.value("enableSharing"), QVariant(false));
    EXPECT_EQ(req.value("shareHost"), QVariant(QString()));
    for (const char *absent : {"sharePort", "requireAuth", "shareUser", "sharePass"})
        EXPECT_FALSE(req.contains(absent)) << absent;
    EXPECT_EQ(req.value("macID").toString(), CommonUtil::getDeviceId());
    EXPECT_EQ(req.value("sessionToken").toString(), "0");
    EXPECT_EQ(req.value("proxyMode").toString(), "tun");
    EXPECT_EQ(req.value("tun_proxy_two_process"), QVariant(0));
    EXPECT_EQ(req.value("valid_port"), QVariant(18083));
    EXPECT_EQ(req.value("canBackRunning"), QVariant(0));
    EXPECT_EQ(req.value("id").toString(), "1"); // the server record travels along
    EXPECT_TRUE(req.value("domain").toString().startsWith("tw01"));

    // Without PAC and with sharing but no authentication.
    AppSetting::setUserBoolConfig("usePac", false);
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserStringConfig("shareHost", "0.0.0.0");
    AppSetting::setUserStringConfig("shareUser", "bob");
    restart();
    req = sentStartRequest();
    EXPECT_EQ(req.value("usepac"), QVariant(0));
    EXPECT_FALSE(req.contains("pacFilePath"));
    EXPECT_EQ(req.value("shareHost").toString(), "0.0.0.0");
    EXPECT_EQ(req.value("sharePort"), QVariant(8088));
    EXPECT_EQ(req.value("requireAuth"), QVariant(false));
    EXPECT_FALSE(req.contains("shareUser"));
    EXPECT_FALSE(req.contains("sharePass"));

    // With authentication the sharing password is deciphered from its enciphered setting.
    AppSetting::setUserBoolConfig("requireAuth", true);
    AppSetting::setUserEncStringConfig("sharePass", "s3cret");
    restart();
    req = sentStartRequest();
    EXPECT_EQ(req.value("shareUser").toString(), "bob");
    EXPECT_EQ(req.value("sharePass").toString(), "s3cret");

    // A password an older version stored in the clear reaches the start as the page shows it.
    AppSetting::setUserStringConfig("sharePass", "legacy-pass");
    restart();
    EXPECT_EQ(sentStartRequest().value("sharePass").toString(), "legacy-pass");
}

TEST_F(ProxyServiceTest, ShortUserIdFallsBackToTheDeviceId)
{
    host->answer("startProxy", Answer::of(startReply(true)));
    CoreAccount::overrideForTests(CoreAccount::State{true, true, "abc"});
    start();
    EXPECT_EQ(sentStartRequest().value("macID").toString(), CommonUtil::getDeviceId());
    CoreAccount::overrideForTests(CoreAccount::State{true, true, "user-1234"});
    restart();
    EXPECT_EQ(sentStartRequest().value("macID").toString(), "user-1234");
}

// The record goes out with the server's own keys first, then the local settings in
// the order the host's table gives them, and the caller's record takes it as sent.
TEST_F(ProxyServiceTest, TheRequestGoesOutInTheTablesOrderAndComesBackInTheCallersRecord)
{
    host->answer("startProxy", Answer::of(startReply(true)));
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserBoolConfig("requireAuth", true);
    AppSetting::setUserStringConfig("shareUser", "bob");
    ServerRecord server = await(ServerCoreManager::getCurrentServer());
    const ServerRecord before = server;
    ASSERT_TRUE(await(ProxyService::instance().startProxy(server)).value("success").toBool());

    const auto calls = host->callsOf("startProxy");
    ASSERT_EQ(calls.size(), 1);
    const QVariantMap sent = calls.last().arguments.toMap();
    EXPECT_EQ(server, sent) << "the caller's record is the request as sent";
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(server.value(it.key()), it.value()) << it.key().toStdString();

    QStringList order = ServerCoreManager::recordKeyOrder(before);
    order << "appConfigPath" << "usepac" << "listenHost" << "httpPort" << "socksPort" << "enableSharing" << "shareHost" << "sharePort"
          << "requireAuth" << "shareUser" << "sharePass" << "pacFilePath" << "macID" << "sessionToken" << "proxyMode"
          << "tun_proxy_two_process" << "valid_port" << "canBackRunning";
    ASSERT_EQ(order.size(), sent.size());
    engine::OrderedVariantMap expected;
    for (const QString &name : order)
        expected.insert(name, sent.value(name));
    // The same call with the keys in that order is byte for byte what crossed the channel.
    EXPECT_EQ(calls.last().encoded, engine::StandardCodec::encodeMethodCall({"startProxy", QVariant::fromValue(expected)}));
    EXPECT_NE(calls.last().encoded, engine::StandardCodec::encodeMethodCall({"startProxy", sent})) << "not in sorted order";
}

TEST_F(ProxyServiceTest, RefusedStartIsReturnedUnchanged)
{
    const QVariantMap refusal{{"success", false}, {"wait", false}, {"error", "no_auth_network_config"}};
    host->answer("startProxy", Answer::of(refusal));
    EXPECT_EQ(start(), refusal);
    EXPECT_FALSE(ProxyService::instance().isRunning());
    EXPECT_EQ(status(), (ProxyStatus{ProxyStatus::Phase::failed, "no_auth_network_config"}));
    EXPECT_GE(rebuilds, 1);
    EXPECT_EQ(host->count("stopProxy"), 0);
}

// "Proxy is running" says a service runs: it is ended and the start made again, and
// a host that keeps saying so is believed, not taken as stopped.
TEST_F(ProxyServiceTest, AStartRefusedBecauseAProxyRunsIsNeverTakenAsStopped)
{
    const QVariantMap running{{"success", false}, {"wait", false}, {"error", "Proxy is running"}};
    int starts = 0;
    host->answer("startProxy", [&](const QVariant &) -> QVariant { return ++starts == 1 ? running : startReply(true); });
    EXPECT_EQ(start(), startReply(true));
    EXPECT_EQ(host->calls().filter(QRegularExpression("^(start|stop)Proxy$")), (QStringList{"startProxy", "stopProxy", "startProxy"}));
    EXPECT_TRUE(ProxyService::instance().isRunning());

    await(ProxyService::instance().stopProxy());
    host->answer("startProxy", Answer::of(running));
    EXPECT_EQ(start(), running);
    EXPECT_TRUE(ProxyService::instance().isRunning());
    EXPECT_EQ(status().phase, ProxyStatus::Phase::connected);
}

// A status probe corrects the state both ways: a service found up makes a proxy
// believed off on, and the running service's port found closed makes it off, and
// the host hears it is gone; the probe asks about the ports the running service
// was started on, not settings saved but not yet applied.
TEST_F(ProxyServiceTest, AProbeCorrectsTheStateBothWays)
{
    const auto idle = [] { return testenv::waitUntil([] { return ProxyService::instance().lifecycle().isIdle(); }); };
    host->answer("startProxy", Answer::of(QVariantMap{{"success", false}, {"wait", false}, {"error", "Failed to serialize config"}}));
    start();
    EXPECT_EQ(status().phase, ProxyStatus::Phase::failed);
    host->answer("getProxyStats", Answer::of(QVariantMap{{"success", true}}));
    await(ProxyService::instance().getProxyStats());
    EXPECT_EQ(status(), (ProxyStatus{ProxyStatus::Phase::connected, {}}));
    int stops = host->count("stopProxy");
    host->answer("getProxyStats", Answer::of(QVariantMap{{"success", false}, {"restarting", false}}));
    await(ProxyService::instance().getProxyStats());
    ASSERT_TRUE(idle());
    EXPECT_EQ(status(), (ProxyStatus{ProxyStatus::Phase::disconnected, {}}));
    EXPECT_FALSE(ProxyService::instance().mayBeRunning());
    EXPECT_EQ(host->count("stopProxy"), stops + 1) << "the host ends what its supervisor would restart, and the system proxy";

    // A service of a start, on the port that start sent.
    host->answer("startProxy", Answer::of(QVariantMap{{"success", true}, {"wait", false}, {"error", ""}}));
    ASSERT_TRUE(start().value("success").toBool());
    ASSERT_TRUE(ProxyService::instance().isRunning());
    const QVariantMap sent = host->callsOf("startProxy").last().arguments.toMap();
    Setting::socksPort.set(sent.value("socksPort").toLongLong() + 1);
    Setting::proxyMode.set(QStringLiteral("system"));
    host->answer("getProxyStats", Answer::of(QVariantMap{{"success", true}}));
    await(ProxyService::instance().getProxyStats());
    EXPECT_EQ(host->callsOf("getProxyStats").last().arguments.toMap().value("socksPort"), sent.value("socksPort"));
    EXPECT_TRUE(ProxyService::instance().isRunning());
    stops = host->count("stopProxy");
    host->answer("getProxyStats", Answer::of(QVariantMap{{"success", false}}));
    await(ProxyService::instance().getProxyStats());
    ASSERT_TRUE(idle());
    EXPECT_EQ(status(), (ProxyStatus{ProxyStatus::Phase::disconnected, {}}));
    ASSERT_EQ(host->count("stopProxy"), stops + 1);
    const QVariantMap stop = host->callsOf("stopProxy").last().arguments.toMap();
    EXPECT_EQ(stop.value("socksPort"), sent.value("socksPort"));
    EXPECT_EQ(stop.value("proxyMode"), sent.value("proxyMode")) << "the mode the service ran in, not the one saved since";
}

// While the host's supervisor restarts a crashed service the proxy shows
// connecting, and connected again once the service answers; past the bound it is
// taken as gone.
TEST_F(ProxyServiceTest, AServiceTheSupervisorRestartsShowsConnectingUntilItAnswers)
{
    ProxyLifecycle::setPollIntervalMs(5);
    host->answer("startProxy", Answer::of(QVariantMap{{"success", true}, {"wait", false}, {"error", ""}}));
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "it comes back" : "it never answers");
        ProxyLifecycle::setRecoverBoundMs(comesBack ? 0 : 200);
        ASSERT_TRUE(start().value("success").toBool());
        int probes = 0;
        host->answer("getProxyStats", [&probes, comesBack](const QVariant &) -> QVariant {
            ++probes;
            return QVariantMap{{"success", comesBack && probes > 3}, {"restarting", true}};
        });
        const int stops = host->count("stopProxy");
        await(ProxyService::instance().getProxyStats());
        EXPECT_EQ(status().phase, ProxyStatus::Phase::connecting);
        EXPECT_FALSE(status().error.isEmpty()) << "the reason it is connecting on its own";
        EXPECT_TRUE(ProxyService::instance().mayBeRunning());
        ASSERT_TRUE(testenv::waitUntil([] { return ProxyService::instance().lifecycle().isIdle(); }));
        EXPECT_EQ(status().phase, comesBack ? ProxyStatus::Phase::connected : ProxyStatus::Phase::disconnected);
        EXPECT_EQ(host->count("stopProxy"), comesBack ? stops : stops + 1);
        await(ProxyService::instance().stopProxy());
    }
    ProxyLifecycle::setRecoverBoundMs(0);
    ProxyLifecycle::setPollIntervalMs(0);
}

TEST_F(ProxyServiceTest, StartFailureValues)
{
    struct Case {
        const char *name;
        Answer answer;
        QVariantMap expected;
        const char *error;
    } cases[] = {
        {"missing reply", Answer::none(), {{"success", false}}, "Unknown error"},
        {"platform error", Answer::error("E42", "host broke"), {{"success", false}, {"error", "host broke"}, {"code", "E42"}}, "host broke"},
        {"platform error without message", Answer::error("E1", ""), {{"success", false}, {"error", "Unknown error"}, {"code", "E1"}}, "Unknown error"},
    };
    for (Case &c : cases) {
        host->answer("startProxy", c.answer);
        EXPECT_EQ(start(), c.expected) << c.name;
        EXPECT_FALSE(ProxyService::instance().isRunning()) << c.name;
        EXPECT_EQ(status(), (ProxyStatus{ProxyStatus::Phase::failed, c.error})) << c.name;
    }
    // Not implemented by the host: any other error.
    host->answer("startProxy", Answer::notImplemented());
    const QVariantMap reply = start();
    EXPECT_EQ(reply.value("success"), QVariant(false));
    EXPECT_FALSE(reply.value("error").toString().isEmpty());
    EXPECT_FALSE(reply.contains("code"));
    EXPECT_FALSE(ProxyService::instance().isRunning());
    // The host answered the start, but its service never answered on the port: the
    // half-started service is ended and the start is a failure.
    host->answer("startProxy", Answer::of(startReply(true)));
    host->answer("getProxyStats", Answer::of(QVariantMap{{"success", false}}));
    host->answer("checkResetProxyConfig", Answer::of(true));
    const int stops = host->count("stopProxy");
    EXPECT_FALSE(start().value("success").toBool());
    EXPECT_EQ(host->count("getProxyStats"), ProxyLifecycle::kPollAttempts);
    EXPECT_EQ(host->count("checkResetProxyConfig"), 1);
    EXPECT_EQ(host->count("stopProxy"), stops + 1);
    EXPECT_EQ(status().phase, ProxyStatus::Phase::failed);
}

TEST_F(ProxyServiceTest, ConfigurationErrorsReachTheCallerAndSendNothing)
{
    host->answer("sm4Encrypt", Answer::of(QVariantMap{{"success", false}, {"error", ""}}));
    host->answer("startProxy", Answer::of(startReply(true)));
    ServerRecord server = await(ServerCoreManager::getCurrentServer());
    EXPECT_THROW(await(ProxyService::instance().startProxy(server)), std::runtime_error);
    EXPECT_TRUE(host->callsOf("startProxy").isEmpty());
    EXPECT_FALSE(ProxyService::instance().isRunning());
    EXPECT_EQ(status().phase, ProxyStatus::Phase::failed);
    EXPECT_TRUE(status().error.startsWith("Encryption error")) << status().error.toStdString();
}

TEST_F(ProxyServiceTest, StopFollowsTheReply)
{
    markRunning();
    host->answer("stopProxy", Answer::of(true));
    rebuilds = 0;
    EXPECT_TRUE(await(ProxyService::instance().stopProxy()));
    EXPECT_FALSE(ProxyService::instance().isRunning());
    EXPECT_GE(rebuilds, 1);
    const QVariantMap args = host->callsOf("stopProxy").last().arguments.toMap();
    EXPECT_EQ(args, (QVariantMap{{"httpPort", 2026}, {"socksPort", 1089}, {"proxyMode", "tun"}}));

    markRunning();
    host->answer("stopProxy", Answer::none());
    EXPECT_TRUE(await(ProxyService::instance().stopProxy()));
    EXPECT_FALSE(ProxyService::instance().isRunning());

    markRunning();
    host->answer("stopProxy", Answer::error("E", "down"));
    EXPECT_FALSE(await(ProxyService::instance().stopProxy()));
    EXPECT_TRUE(ProxyService::instance().isRunning());

    host->answer("stopProxy", Answer::notImplemented());
    EXPECT_FALSE(await(ProxyService::instance().stopProxy()));
    EXPECT_TRUE(ProxyService::instance().isRunning());
    EXPECT_EQ(status().phase, ProxyStatus::Phase::connected);

    // A stop goes with the ports and the mode the running service was started with.
    host->answer("stopProxy", Answer::of(true));
    await(ProxyService::instance().stopProxy());
    host->answer("startProxy", Answer::of(startReply(true)));
    start();
    AppSetting::setUserIntConfig("httpPort", 3030);
    AppSetting::setUserStringConfig("proxyMode", "system");
    await(ProxyService::instance().stopProxy());
    EXPECT_EQ(host->callsOf("stopProxy").last().arguments.toMap(), (QVariantMap{{"httpPort", 2026}, {"socksPort", 1089}, {"proxyMode", "tun"}}));
}

TEST_F(ProxyServiceTest, StatsRecogniseAHelperLeftRunning)
{
    EXPECT_FALSE(ProxyService::instance().isRunning());
    host->answer("getProxyStats", Answer::of(QVariantMap{{"success", false}}));
    EXPECT_EQ(await(ProxyService::instance().getProxyStats()), (QVariantMap{{"success", false}}));
    EXPECT_FALSE(ProxyService::instance().isRunning());
    markRunning();
    EXPECT_EQ(host->callsOf("getProxyStats").last().arguments.toMap(), (QVariantMap{{"httpPort", 2026}, {"socksPort", 1089}}));

    // A probe that could not be made says nothing about the service.
    host->answer("getProxyStats", Answer::error("E9", ""));
    EXPECT_EQ(await(ProxyService::instance().getProxyStats()),
              (QVariantMap{{"success", false}, {"error", "Unknown error"}, {"code", "E9"}}));
    host->answer("getProxyStats", Answer::none());
    EXPECT_EQ(await(ProxyService::instance().getProxyStats()), (QVariantMap{{"success", false}}));
    EXPECT_TRUE(ProxyService::instance().isRunning());
}

// Nobody on the channel, a method the host does not implement and a null answer
// each come back as the wrapper's own failure value, never as an exception.
TEST_F(ProxyServiceTest, NoWrapperLetsAChannelFailureThrough)
{
    auto &ps = ProxyService::instance();
    const QVariantMap failed{{"success", false}};
    // "error" stands for the channel's own text, whatever it says.
    const QVariantMap failedWithText{{"success", false}, {"error", "*"}};
    const QVariantMap noDns{{"success", false}, {"dnsEntries", QVariantList()}};
    const QVariantMap noDnsWithText{{"success", false}, {"error", "*"}, {"dnsEntries", QVariantList()}};
    const struct {
        const char *method;
        std::function<QVariant()> call;
        QVariant unanswered, nullReply;
        bool runningAfterFailure;
    } cases[] = {
        {"startProxy", [&] { return QVariant(start()); }, failedWithText, failed, false},
        {"stopProxy", [&] { return QVariant(await(ps.stopProxy())); }, false, true, true},
        {"getProxyStats", [&] { return QVariant(await(ps.getProxyStats())); }, failedWithText, failed, true},
        {"getNetworkStats", [&] { return QVariant(await(ps.getNetworkStats())); }, failedWithText, failed, true},
        {"checkResetProxyConfig", [&] { return QVariant(await(ps.checkResetProxyConfig())); }, false, false, true},
        {"getDNSList", [&] { return QVariant(await(ps.getDNSList())); }, noDnsWithText, noDns, true},
        {"sm4Encrypt", [&] { return QVariant(await(ps.sm4Encrypt("x", "password"))); }, failedWithText, failed, true},
        {"getOldUserStatus", [&] { return QVariant(await(ps.oldUserCheckAndUpdate("getOldUserStatus"))); }, failed, failed, true},
        {"updateOldUser", [&] { return QVariant(await(ps.oldUserCheckAndUpdate("updateOldUser"))); }, failed, failed, true},
    };
    const auto matches = [](QVariant actual, const QVariant &expected) {
        if (expected.typeId() != QMetaType::QVariantMap || !expected.toMap().contains("error"))
            return actual == expected;
        QVariantMap map = actual.toMap();
        const bool hasText = !map.take("error").toString().isEmpty();
        QVariantMap rest = expected.toMap();
        rest.remove("error");
        return hasText && map == rest;
    };
    enum Path { Nobody, NotImplemented, NullReply };
    for (const auto &c : cases) {
        for (const Path path : {Nobody, NotImplemented, NullReply}) {
            SCOPED_TRACE(std::string(c.method) + (path == Nobody ? ": nobody on the channel" : path == NotImplemented ? ": not implemented" : ": null reply"));
            markRunning();
            // A start is sent only for a proxy that is off.
            if (c.method == QLatin1String("startProxy"))
                await(ps.stopProxy());
            host->answer(c.method, path == NullReply ? Answer::none() : Answer::notImplemented());
            // Without a host, startProxy could not encipher its files and would not send.
            if (path == Nobody && c.method == QLatin1String("startProxy"))
                continue;
            if (path == Nobody)
                host.reset();
            QVariant result;
            ASSERT_NO_THROW(result = c.call());
            EXPECT_TRUE(matches(result, path == NullReply ? c.nullReply : c.unanswered))
                << QJsonDocument::fromVariant(QVariantList{result}).toJson(QJsonDocument::Compact).toStdString();
            if (path != NullReply)
                EXPECT_EQ(ProxyService::instance().isRunning(), c.runningAfterFailure);
            if (!host)
                host = makeHost();
        }
    }
}

TEST_F(ProxyServiceTest, WrapperFailureValues)
{
    auto &ps = ProxyService::instance();
    const QVariantMap failed{{"success", false}};
    host->answer("getNetworkStats", Answer::none());
    EXPECT_EQ(await(ps.getNetworkStats()), failed);
    host->answer("getNetworkStats", Answer::error("C", "m"));
    EXPECT_EQ(await(ps.getNetworkStats()), (QVariantMap{{"success", false}, {"error", "m"}, {"code", "C"}}));

    host->answer("checkResetProxyConfig", Answer::none());
    EXPECT_FALSE(await(ps.checkResetProxyConfig()));
    host->answer("checkResetProxyConfig", Answer::error("C", "m"));
    EXPECT_FALSE(await(ps.checkResetProxyConfig()));
    host->answer("checkResetProxyConfig", Answer::of(true));
    EXPECT_TRUE(await(ps.checkResetProxyConfig()));
    EXPECT_EQ(host->callsOf("checkResetProxyConfig").last().arguments, QVariant(QVariantMap()));

    host->answer("getDNSList", Answer::none());
    EXPECT_EQ(await(ps.getDNSList()), (QVariantMap{{"success", false}, {"dnsEntries", QVariantList()}}));
    host->answer("getDNSList", Answer::error("C", ""));
    EXPECT_EQ(await(ps.getDNSList()),
              (QVariantMap{{"success", false}, {"error", "Unknown error"}, {"code", "C"}, {"dnsEntries", QVariantList()}}));

    host->answer("sm4Encrypt", Answer::none());
    EXPECT_EQ(await(ps.sm4Encrypt("x", "pw")), failed);
    host->answer("sm4Encrypt", Answer::error("C", ""));
    EXPECT_EQ(await(ps.sm4Encrypt("x", "pw")), (QVariantMap{{"success", false}, {"error", "PlatformException"}}));
    host->answer("sm4Decrypt", Answer::notImplemented());
    const QVariantMap other = await(ps.sm4Decrypt("00", "pw"));
    EXPECT_EQ(other.value("success"), QVariant(false));
    EXPECT_FALSE(other.value("error").toString().isEmpty());

    host->answer("getOldUserStatus", Answer::none());
    EXPECT_EQ(await(ps.oldUserCheckAndUpdate("getOldUserStatus")), failed);
    host->answer("updateOldUser", Answer::error("C", "m"));
    EXPECT_EQ(await(ps.oldUserCheckAndUpdate("updateOldUser")), failed);
    host->answer("getOldUserStatus", Answer::of(QVariantMap{{"success", true}, {"email", "a@b.c"}}));
    EXPECT_EQ(await(ps.oldUserCheckAndUpdate("getOldUserStatus")).value("email").toString(), "a@b.c");
}

TEST_F(ProxyServiceTest, Sm4RoundTripsThroughTheChannel)
{
    auto &ps = ProxyService::instance();
    const QVariantMap enc = await(ps.sm4Encrypt("héllo", "password"));
    ASSERT_TRUE(enc.value("success").toBool());
    EXPECT_EQ(enc.value("cipherHex").toString(), sm4EncryptText("héllo", "password"));
    // As the host enciphers: key bytes 4 and 9 are cleared, so they make no difference.
    EXPECT_EQ(sm4EncryptText("héllo", "passXord"), enc.value("cipherHex").toString());
    EXPECT_EQ(sm4EncryptText("héllo", "0123X5678Yabcdef"), sm4EncryptText("héllo", "0123456789abcdef"));
    EXPECT_NE(sm4EncryptText("héllo", "passwordX"), enc.value("cipherHex").toString());
    const QVariantMap dec = await(ps.sm4Decrypt(enc.value("cipherHex").toString(), "password"));
    EXPECT_EQ(dec.value("plain").toString(), "héllo");
}

TEST_F(ProxyServiceTest, SystemDnsPicksTheFirstUsableIpv4)
{
    struct Case {
        QVariant entries;
        const char *expected;
    } cases[] = {
        {QVariantList{"172.249.0.2", "192.168.1.1"}, "192.168.1.1"},
        {QVariantList{"fe80::1"}, "8.8.8.8"},
        {QString(" 10.0.0.1 , 1.1.1.1"), "10.0.0.1"},
        {QVariantList{"999.1.1.1"}, "999.1.1.1"},
        {QVariantList{"1.2.3"}, "8.8.8.8"},
        {QVariant(42), "8.8.8.8"},
    };
    for (const Case &c : cases) {
        host->answer("getDNSList", Answer::of(QVariantMap{{"success", true}, {"dnsEntries", c.entries}}));
        EXPECT_EQ(await(ProxyService::instance().getSystemDNS()), c.expected) << c.entries.toString().toStdString();
    }
    host->answer("getDNSList", Answer::notImplemented());
    EXPECT_EQ(await(ProxyService::instance().getSystemDNS()), "8.8.8.8");
}

TEST_F(ProxyServiceTest, ReconnectSendsNothingWhileStopped)
{
    await(ProxyService::instance().checkToReconnect());
    EXPECT_TRUE(host->received().isEmpty());
}

TEST_F(ProxyServiceTest, ReconnectStopsThenStartsTheCurrentServer)
{
    markRunning();
    AppSetting::setUserStringConfig("zorvserver", "3");
    host->answer("stopProxy", Answer::of(true));
    host->answer("startProxy", Answer::of(startReply(true)));
    EXPECT_TRUE(await(ProxyService::instance().checkToReconnect()).value("success").toBool());
    ASSERT_TRUE(testenv::waitUntil([&] { return !host->callsOf("startProxy").isEmpty(); }, 10000));
    QStringList order;
    for (const auto &c : host->received())
        if (c.method == "stopProxy" || c.method == "startProxy")
            order.append(c.method);
    EXPECT_EQ(order, (QStringList{"stopProxy", "startProxy"}));
    EXPECT_EQ(sentStartRequest().value("id").toString(), "3");
    EXPECT_TRUE(testenv::waitUntil([] { return ProxyService::instance().isRunning(); }));
}

TEST_F(ProxyServiceTest, AReconnectThatCannotStartAgainAnswersItsErrorAndTellsTheBus)
{
    AppSetting::setUserStringConfig("zorvserver", "3");
    const struct {
        const char *name;
        Answer stop, start;
        const char *error;
        bool runningAfter;
    } cases[] = {
        {"refused", Answer::of(true), Answer::of(startReply(false, "no_auth_network_config")), "no_auth_network_config", false},
        // Not taken as stopped: the host says a service runs.
        {"a proxy runs", Answer::of(true), Answer::of(startReply(false, "Proxy is running")), "Proxy is running", true},
        {"host error", Answer::of(true), Answer::error("START_FAILED", "no helper"), "no helper", false},
        {"no reply", Answer::of(true), Answer::none(), "Unknown error", false},
        {"not stopped", Answer::of(false), Answer::of(startReply(true)), "the running proxy did not stop", true},
    };
    for (const auto &c : cases) {
        markRunning();
        host->answer("stopProxy", c.stop);
        host->answer("startProxy", c.start);
        const int before = NetControllerEventBus::eventType().value();
        const QVariantMap reply = await(ProxyService::instance().checkToReconnect());
        EXPECT_FALSE(reply.value("success").toBool()) << c.name;
        EXPECT_EQ(reply.value("error").toString(), c.error) << c.name;
        EXPECT_EQ(ProxyService::instance().isRunning(), c.runningAfter) << c.name;
        const int after = NetControllerEventBus::eventType().value();
        EXPECT_NE(after, before) << c.name;
        EXPECT_EQ(NetControllerEventBus::typeOf(after), NetControllerEventProxyOrSignInChanged) << c.name;
    }
}

TEST_F(ProxyServiceTest, AStartWhoseServerLookupFailsSendsNothingAndCarriesTheLookupsError)
{
    AppSetting::setUserBoolConfig("dns_remote_first", false);
    for (const QString &table : {QStringLiteral("1,tw01,7,A,B,0,1,1,4,0,0,443;3,us01,1"), QString()}) {
        SCOPED_TRACE(table.toStdString());
        AppSetting::setUserStringConfig("zorvsrvlists", table);
        std::string lookupError;
        try {
            await(ServerCoreManager::getCurrentServer());
        } catch (const std::exception &e) {
            lookupError = e.what();
        }
        ASSERT_FALSE(lookupError.empty());
        std::string startError;
        try {
            start();
        } catch (const std::exception &e) {
            startError = e.what();
        }
        EXPECT_EQ(startError, lookupError);
        EXPECT_TRUE(host->callsOf("startProxy").isEmpty());
        EXPECT_FALSE(ProxyService::instance().isRunning());
    }
}

TEST_F(ProxyServiceTest, ProxyIpInfoNeedsARunningProxy)
{
    EXPECT_EQ(await(ProxyService::instance().getProxyIPInfo()), QString());
}

TEST(ProxyIpInfoFormat, PlaceTextByLanguage)
{
    const QVariantMap taiwan{{"success", true}, {"ip", "1.2.3.4"}, {"country", "Taiwan"}, {"region", "Taipei City"}, {"city", "Taipei"}};
    EXPECT_EQ(ProxyService::formatIpInfo(taiwan, true), "1.2.3.4 \nTaiwan of China, Taipei City, Taipei");
    EXPECT_EQ(ProxyService::formatIpInfo(taiwan, false), "1.2.3.4 \nTaipei, Taipei City, Taiwan of China");
    const QVariantMap noRegion{{"success", true}, {"ip", "5.6.7.8"}, {"country", "Hong Kong"}, {"region", ""}, {"city", "Central"}};
    EXPECT_EQ(ProxyService::formatIpInfo(noRegion, false), "5.6.7.8 \nCentral, , Hong Kong of China");
    EXPECT_EQ(ProxyService::formatIpInfo({{"success", true}, {"ip", "9.9.9.9"}}, false), "9.9.9.9");
    EXPECT_EQ(ProxyService::formatIpInfo({{"success", true}, {"country", "Macao"}}, true), "Unknown \nMacao of China, , ");
    EXPECT_EQ(ProxyService::formatIpInfo({{"success", false}, {"ip", "1.1.1.1"}}, true), QString());
}

TEST(NetControllerEventBusTest, RepeatedNotificationsStillChangeTheValue)
{
    QList<int> seen;
    QObject context;
    NetControllerEventBus::eventType().listen(&context, [&](const int &v) { seen.append(v); });
    NetControllerEventBus::notifyEvent(1);
    NetControllerEventBus::notifyEvent(1);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_NE(seen.at(0), seen.at(1));
    EXPECT_EQ(NetControllerEventBus::typeOf(seen.at(0)), 1);
    EXPECT_EQ(NetControllerEventBus::typeOf(seen.at(1)), 1);
    NetControllerEventBus::notifyEvent(2);
    EXPECT_EQ(NetControllerEventBus::typeOf(seen.last()), 2);
}

namespace {

QCoro::Task<> keepAnswer(QCoro::Task<QVariantMap> request, QVariantMap *answer) { *answer = co_await std::move(request); }
QCoro::Task<> keepStopped(QCoro::Task<bool> request, int *answer) { *answer = (co_await std::move(request)) ? 1 : 0; }

} // namespace

// Requests that overlap a slow host are carried out one at a time, in order, and
// those that wait are merged: the latest intent wins, reconnects become one.
TEST_F(ProxyServiceTest, OverlappingRequestsAreCarriedOutOneAtATimeAndMerged)
{
    struct Row {
        const char *name;
        bool runningBefore;
        const char *slow; // the host method that takes 300 ms
        std::function<void(ProxyServiceTest &, QList<QVariantMap> &, QList<int> &)> requests;
        int starts, stops; // sent to the host
        bool runningAfter;
    };
    auto &ps = ProxyService::instance();
    const Row rows[] = {
        {"a stop while the start is with the host ends that start's service", false, "startProxy",
         [&](ProxyServiceTest &, QList<QVariantMap> &answers, QList<int> &stopped) {
             keepAnswer(ps.startProxy(await(ServerCoreManager::getCurrentServer())), &answers[0]);
             // Once the host has the start (its files take their while on a busy machine).
             ASSERT_TRUE(testenv::waitUntil([&] { return host->count("startProxy") == 1; }, 15000));
             keepStopped(ps.stopProxy(), &stopped[0]);
         },
         1, 1, false},
        {"three reconnects while a restart runs: one more restart", true, "startProxy",
         [&](ProxyServiceTest &, QList<QVariantMap> &answers, QList<int> &) {
             keepAnswer(ps.checkToReconnect(), &answers[0]);
             ASSERT_TRUE(testenv::waitUntil([&] { return host->count("startProxy") == 1; }, 10000));
             keepAnswer(ps.checkToReconnect(), &answers[1]);
             keepAnswer(ps.checkToReconnect(), &answers[2]);
             keepAnswer(ps.checkToReconnect(), &answers[3]);
         },
         2, 2, true},
        {"a start then a stop behind a stop: nothing starts", true, "stopProxy",
         [&](ProxyServiceTest &, QList<QVariantMap> &answers, QList<int> &stopped) {
             keepStopped(ps.stopProxy(), &stopped[0]);
             keepAnswer(ps.startProxy(await(ServerCoreManager::getCurrentServer())), &answers[0]);
             keepStopped(ps.stopProxy(), &stopped[1]);
         },
         0, 1, false},
        {"a start behind a stop runs after it", true, "stopProxy",
         [&](ProxyServiceTest &, QList<QVariantMap> &answers, QList<int> &stopped) {
             keepStopped(ps.stopProxy(), &stopped[0]);
             keepAnswer(ps.startProxy(await(ServerCoreManager::getCurrentServer())), &answers[0]);
         },
         1, 1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The old host goes first: going, it takes the channel's handler with it.
        host.reset();
        host = makeHost();
        host->answer("stopProxy", Answer::of(true));
        await(ps.stopProxy());
        host->answer("startProxy", Answer::of(startReply(true)));
        if (row.runningBefore)
            start();
        host.reset();
        host = makeHost();
        const auto slowly = [](QVariant answer) {
            return [answer](const QVariant &) {
                QThread::msleep(300);   // fixed: the slow host method, the time under test
                return answer;
            };
        };
        host->answer("startProxy", std::string_view(row.slow) == "startProxy" ? FakeHost::Reply(slowly(startReply(true))) : FakeHost::Reply([](const QVariant &) { return QVariant(startReply(true)); }));
        host->answer("stopProxy", std::string_view(row.slow) == "stopProxy" ? FakeHost::Reply(slowly(true)) : FakeHost::Reply([](const QVariant &) { return QVariant(true); }));
        QList<QVariantMap> answers(4);
        QList<int> stopped(2, -1);
        row.requests(*this, answers, stopped);
        ASSERT_TRUE(testenv::waitUntil([&] { return ps.lifecycle().isIdle(); }, 15000));
        testenv::spin(20);   // a fixed quiet window: a late call to the host would land in it
        EXPECT_EQ(host->count("startProxy"), row.starts);
        EXPECT_EQ(host->count("stopProxy"), row.stops);
        EXPECT_EQ(ps.isRunning(), row.runningAfter);
        EXPECT_EQ(status().phase, row.runningAfter ? ProxyStatus::Phase::connected : ProxyStatus::Phase::disconnected);
        for (const QVariantMap &answer : answers)
            if (!answer.isEmpty())
                EXPECT_TRUE(answer.value("success").toBool() || answer.value("cancelled").toBool()) << QJsonDocument::fromVariant(answer).toJson().toStdString();
        for (const int s : stopped)
            EXPECT_NE(s, 0);
    }
}
