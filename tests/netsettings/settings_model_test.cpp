// The network settings model without a window: the address and port checks,
// the masking of hosts, load, save and reset against the real preference store,
// and the server host probe against a loopback image server.
#include "fakes/fake_http_server.h"
#include "screens/network_acceleration/subpages/accelerator_settings_model.h"
#include "support/store_writes.h"
#include "support/test_env.h"
#include "utils/aes256.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/networkdevices.h"

#include <QTcpServer>
#include <gtest/gtest.h>

namespace AS = AcceleratorSettings;

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

void useInterfaces(const QStringList &addresses)
{
    NetworkDeviceService::setInterfaceProvider([addresses] {
        return QList<NetworkInterfaceEntry>{NetworkInterfaceEntry{QStringLiteral("eth0"), addresses}};
    });
}

class SettingsModel : public ::testing::Test {
protected:
    void SetUp() override { useInterfaces({QStringLiteral("192.168.1.20")}); }
    void TearDown() override { NetworkDeviceService::setInterfaceProvider({}); }
};

AcceleratorSettingsModel validModel()
{
    AcceleratorSettingsModel m;
    m.shareUser = QStringLiteral("user");
    m.sharePass = QStringLiteral("secret");
    return m;
}

} // namespace

TEST(SettingsChecks, IpLiteralsAreDottedIpv4OrPlainIpv6)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"1.1.1.1", true},      {"::1", true},          {"fe80::1", true},       {"::", true},
        {"1:2:3:4:5:6:7:8", true}, {"1:2:3:4:5:6:7::", true}, {"::2:3:4:5:6:7:8", true}, {"010.001.1.1", true},
        {"ABCD:ef01::", true},  {"1.1.1.256", false},   {"1.1.1", false},        {"dns.google", false},
        {"", false},            {"::ffff:1.2.3.4", false}, {"fe80::1%eth0", false}, {"1::2::3", false},
        {"1:2:3:4:5:6:7:8:9", false}, {"1:2:3:4:5:6:7", false}, {"12345::1", false}, {":::", false},
        {"1:2:3:4:5:6:7:8::", false}, {" 1.1.1.1", false}, {"1.1.1.1;rm", false}, {"g::1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AS::isValidIPAddress(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST(SettingsChecks, HostsAreMaskedUpToTheirLastDotWithoutTheScheme)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"abcdefgh.com", "abc*****.com"},
        {"abcdef.io/path/x", "abc***.io/path/x"},
        {"ab.cd", "ab.cd"},
        {"abc.defghij.com", "abc********.com"},
        {"https://api.example.com", "api********.com"},
        {"http://abcd.ef/", "abc*.ef/"},
        {"localhost", "localhost"},
        {"abc.d", "abc.d"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AS::maskedHost(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(SettingsChecks, PngSignatureNeedsAllEightBytes)
{
    EXPECT_TRUE(AS::isPngImage(kPng));
    EXPECT_TRUE(AS::isPngImage(kPng.left(8)));
    EXPECT_FALSE(AS::isPngImage(kPng.left(7)));
    EXPECT_FALSE(AS::isPngImage("<html>.."));
}

TEST(SettingsChecks, ControlInterfaceCommandsCarryOnlyTheLoopbackLiteralAndAnIntegerPort)
{
    EXPECT_EQ(AS::agentApiCommand(18083, true), "curl http://127.0.0.1:18083/api/proxy/start");
    EXPECT_EQ(AS::agentApiCommand(20001, false), "curl http://127.0.0.1:20001/api/proxy/stop");
    EXPECT_EQ(AS::agentApiAddressLine(18083), "http://127.0.0.1:18083/api/proxy/start|stop");
}

TEST(SettingsChecks, ValidationReportsTheFirstFailingRule)
{
    const QString a = QStringLiteral("network_acceleration.accelerator_settings.error.");
    struct Case {
        std::function<void(AcceleratorSettingsModel &)> edit;
        QString expected;
    };
    const QList<Case> cases = {
        {[](auto &) {}, QString()},
        // A word is no port: refused, never the default saved in its place.
        {[](auto &m) { m.httpPort = "abc"; }, a + "http_port_range"},
        {[](auto &m) { m.httpPort = ""; }, QString()},
        {[](auto &m) { m.httpPort = " 1024 "; }, QString()},
        {[](auto &m) { m.httpPort = "65535"; }, QString()},
        {[](auto &m) { m.httpPort = "1023"; }, a + "http_port_range"},
        {[](auto &m) { m.httpPort = "65536"; }, a + "http_port_range"},
        // Digits that make no port are out of range, never the default saved in their place.
        {[](auto &m) { m.httpPort = "1234567890"; }, a + "http_port_range"},
        {[](auto &m) { m.httpPort = "+3128"; }, a + "http_port_range"},
        {[](auto &m) { m.socksPort = "8.5"; }, a + "socks_port_range"},
        {[](auto &m) { m.socksPort = " "; }, QString()},
        {[](auto &m) { m.enableSharing = true; m.sharePort = "80a"; }, a + "share_port_range"},
        {[](auto &m) { m.sharePort = "+3128"; }, QString()},
        {[](auto &m) { m.socksPort = "80"; }, a + "socks_port_range"},
        {[](auto &m) { m.httpPort = "1089"; }, a + "http_socks_same"},
        {[](auto &m) { m.sharePort = "80"; }, QString()},
        {[](auto &m) { m.enableSharing = true; m.sharePort = "80"; }, a + "share_port_range"},
        {[](auto &m) { m.enableSharing = true; m.sharePort = "2026"; }, a + "http_share_same"},
        {[](auto &m) { m.enableSharing = true; m.sharePort = "1089"; }, a + "socks_share_same"},
        {[](auto &m) { m.sharePort = "2026"; }, QString()},
        {[](auto &m) { m.enableSharing = true; m.requireAuth = true; m.shareUser = "  ab  "; }, a + "username_length"},
        {[](auto &m) { m.enableSharing = true; m.requireAuth = true; m.shareUser = "abc"; }, QString()},
        {[](auto &m) { m.enableSharing = true; m.requireAuth = true; m.sharePass = " x "; }, a + "password_length"},
        {[](auto &m) { m.requireAuth = true; m.sharePass = ""; }, QString()},
        {[](auto &m) { m.dnsProxyServer = " "; }, QString()},
        {[](auto &m) { m.dnsProxyServer = "dns.google"; },
         "network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy"},
        {[](auto &m) { m.dnsLocalServer = "1.1.1"; },
         "network_acceleration_fix.accelerator_settings_fix.error.invalid_dns_local"},
        {[](auto &m) { m.dnsLocalServer = " ::1 "; }, QString()},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        AcceleratorSettingsModel m = validModel();
        cases[i].edit(m);
        EXPECT_EQ(AS::validate(m), cases[i].expected) << "case " << i;
    }
}

TEST_F(SettingsModel, LoadReadsStoredValuesWithTheirDefaultsAndIntegerSwitchRules)
{
    AppSetting::setUserStringConfig("httpPort", "3000");  // the remote configuration stores text
    AppSetting::setUserIntConfig("use_tun_cache", 2);
    AppSetting::setUserIntConfig("enable_ipv6", 2);
    AppSetting::setUserStringConfig("tun_proxy_two_process", "1");
    AppSetting::setUserStringConfig("tun_dns_proxy_server", "  ");
    AppSetting::setUserStringConfig("srvdomains", "one.test; ;two.test");
    AppSetting::setUserStringConfig("usedDomain", "two.test");
    AppSetting::setUserStringConfig("authApiBaseUrlList", "http://127.0.0.1:9/a;http://127.0.0.1:9/b");
    AppSetting::setUserStringConfig("authApiBaseUrlMain", "http://127.0.0.1:9/elsewhere");
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserStringConfig("shareHost", "192.168.1.20");

    const AcceleratorSettingsModel m = testenv::await(AS::load());
    EXPECT_EQ(m.httpPort, "3000");
    EXPECT_EQ(m.socksPort, "1089");
    EXPECT_EQ(m.validPort, 18083);
    EXPECT_EQ(m.useTunCache, 2);
    EXPECT_EQ(m.enableIpv6, 2);
    EXPECT_TRUE(m.tunProxyTwoProcess);
    EXPECT_FALSE(m.tunDnsProxyDetour);
    EXPECT_EQ(m.dnsProxyServer, "1.1.1.1");
    EXPECT_EQ(m.dnsProxyType, "udp");
    EXPECT_TRUE(m.enableSharing);
    EXPECT_FALSE(m.hasPublicIp);
    EXPECT_EQ(m.shareHost, QString("192.168.1.20"));
    ASSERT_EQ(m.serverHosts.size(), 2);
    EXPECT_EQ(m.selectedServerHost, QString("two.test"));
    EXPECT_EQ(m.selectedAuthApiHost, QString("http://127.0.0.1:9/a"));
    EXPECT_FALSE(m.systemDns.isEmpty());

    // The first listed sign-in host stands in for the unknown one, and Save stores it.
    testenv::await(AS::save(m));
    EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), "http://127.0.0.1:9/a");
    EXPECT_EQ(AppSetting::getUserStringConfig("usedDomain", ""), "two.test");
}

TEST_F(SettingsModel, APublicAddressTurnsSharingOffInTheStoreAndTheNextSaveKeepsAuthOff)
{
    useInterfaces({QStringLiteral("8.8.4.4")});
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserBoolConfig("requireAuth", true);
    AcceleratorSettingsModel m = testenv::await(AS::load());
    EXPECT_TRUE(m.hasPublicIp);
    EXPECT_FALSE(m.enableSharing);
    EXPECT_FALSE(m.requireAuth);
    EXPECT_FALSE(AppSetting::getUserBoolConfig("enableSharing", true));
    EXPECT_TRUE(AppSetting::getUserBoolConfig("requireAuth", false));
    testenv::await(AS::save(m));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("requireAuth", true));
}

TEST_F(SettingsModel, NoInterfacesGiveTheLoopbackShareAddress)
{
    NetworkDeviceService::setInterfaceProvider([]() -> QList<NetworkInterfaceEntry> { return {}; });
    const AcceleratorSettingsModel m = testenv::await(AS::load());
    EXPECT_EQ(m.localAddresses, QStringList{"127.0.0.1"});
    EXPECT_EQ(m.shareHost, QString("127.0.0.1"));
}

TEST_F(SettingsModel, SaveWritesTypedValuesAndThePasswordOnlyEnciphered)
{
    AcceleratorSettingsModel m = validModel();
    m.httpPort = " 3128 ";
    m.socksPort = " ";
    m.sharePort = "80";
    m.shareUser = "  bob ";
    m.sharePass = " pa55word ";
    m.dnsProxyServer = "";
    m.dnsLocalServer = " 9.9.9.9 ";
    m.shareHost = "192.168.1.20";
    m.usePac = false;
    ASSERT_TRUE(AS::validate(m).isEmpty());
    testenv::await(AS::save(m));

    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);
    EXPECT_EQ(AppSetting::getUserIntConfig("socksPort", 0), 1089);
    EXPECT_EQ(AppSetting::getUserIntConfig("sharePort", 0), 80);
    EXPECT_EQ(AppSetting::getUserStringConfig("shareUser", ""), "bob");
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_proxy_server", ""), "1.1.1.1");
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_local_server", ""), "9.9.9.9");
    EXPECT_EQ(AppSetting::getUserStringConfig("shareHost", ""), "192.168.1.20");
    EXPECT_FALSE(AppSetting::getUserBoolConfig("usePac", true));
    const QString stored = AppSetting::getUserStringConfig("sharePass", "");
    EXPECT_FALSE(stored.contains("pa55word"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "pa55word");
}

// A Save of many settings and a Reset each write the store once, each value in
// its kind; a share port that is no number, unchecked while sharing is off,
// leaves the stored one as it was.
TEST_F(SettingsModel, SaveAndResetWriteTheStoreOnce)
{
    AppSetting::setUserIntConfig("sharePort", 9000);
    testenv::StoreWrites writes;
    ASSERT_TRUE(writes.watching());
    AcceleratorSettingsModel m = validModel();
    m.httpPort = "3128";
    m.socksPort = "3129";
    m.sharePort = "+3128";
    m.enableSharing = false;
    m.requireAuth = true;
    m.usePac = false;
    m.shareHost = "192.168.1.20";
    m.dnsLocalServer = "9.9.9.9";
    m.selectedAuthApiHost = "http://127.0.0.1:9/a";
    ASSERT_TRUE(AS::validate(m).isEmpty());
    CommonUtil::getDeviceId(); // its first use caches it in the store, as the app's start does
    writes.take();
    testenv::await(AS::save(m));
    EXPECT_EQ(writes.take(), 1);
    auto &prefs = engine::Preferences::instance();
    EXPECT_TRUE(prefs.value("httpPort")->is_number_integer());
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 3128);
    EXPECT_TRUE(prefs.value("requireAuth")->is_boolean());
    EXPECT_TRUE(AppSetting::getUserBoolConfig("requireAuth", false));
    EXPECT_EQ(AppSetting::getUserIntConfig("sharePort", 0), 9000);
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "secret");
    EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), "http://127.0.0.1:9/a");

    testenv::await(AS::writeDefaults());
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 2026);
    EXPECT_EQ(AppSetting::getUserIntConfig("sharePort", 0), 8088);
}

// The stored share address stands while an interface that is up still holds it,
// whether sharing is on or off and whatever kind of address it is; only a
// vanished one is replaced.
TEST_F(SettingsModel, AStoredShareAddressIsKeptWhileTheMachineHasIt)
{
    useInterfaces({QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7"), QStringLiteral("fd00::7")});
    const struct {
        const char *stored;
        bool sharing;
        const char *shown;
    } cases[] = {
        {"10.0.0.7", false, "10.0.0.7"},
        {"10.0.0.7", true, "10.0.0.7"},
        {"fd00::7", true, "fd00::7"},
        {"192.168.9.9", true, "10.0.0.7"},     // gone: the last private address, as the sharing choice picks
        {"192.168.9.9", false, "192.168.1.20"}, // gone, sharing off: the best-ranked address
        {"", false, "192.168.1.20"},
    };
    for (const auto &c : cases) {
        AppSetting::setUserStringConfig("shareHost", QString::fromLatin1(c.stored));
        AppSetting::setUserBoolConfig("enableSharing", c.sharing);
        const AcceleratorSettingsModel m = testenv::await(AS::load());
        EXPECT_EQ(m.shareHost, QString::fromLatin1(c.shown)) << c.stored << " sharing " << c.sharing;
    }
}

TEST_F(SettingsModel, APasswordStoredInTheClearIsShownAndEncipheredAtTheNextSave)
{
    AppSetting::setUserStringConfig("sharePass", "legacy-pass");
    AcceleratorSettingsModel m = testenv::await(AS::load());
    EXPECT_EQ(m.sharePass, "legacy-pass");
    testenv::await(AS::save(m));
    EXPECT_NE(AppSetting::getUserStringConfig("sharePass", ""), "legacy-pass");
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "legacy-pass");
}

// An empty password is stored enciphered like any other; the next load must show it
// empty, not the cipher text, or the Save after it would store that text as the password.
TEST_F(SettingsModel, AnEmptyPasswordLoadsEmptyAfterSaveAndAfterReset)
{
    for (const bool viaReset : {false, true}) {
        AppSetting::setUserEncStringConfig("sharePass", "secret");
        if (viaReset) {
            testenv::await(AS::writeDefaults());
        } else {
            AcceleratorSettingsModel m = validModel();
            m.sharePass = "   ";
            testenv::await(AS::save(m));
        }
        ASSERT_FALSE(AppSetting::getUserStringConfig("sharePass", "").isEmpty()) << viaReset;
        AcceleratorSettingsModel loaded = testenv::await(AS::load());
        EXPECT_EQ(loaded.sharePass, "") << viaReset;
        testenv::await(AS::save(loaded));
        EXPECT_EQ(AppSetting::getUserEncOrPlainStringConfig("sharePass"), "") << viaReset;
        EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "") << viaReset;
    }
}

TEST_F(SettingsModel, ResetRestoresDefaultsWithTheirTypesAndLeavesHostsAlone)
{
    AppSetting::setUserIntConfig("httpPort", 3000);
    AppSetting::setUserIntConfig("canBackRunning", 1);
    AppSetting::setUserIntConfig("enable_ipv6", 0);
    AppSetting::setUserStringConfig("tun_dns_proxy_type", "tls");
    AppSetting::setUserBoolConfig("enable_proxy_api", false);
    AppSetting::setUserEncStringConfig("sharePass", "secret");
    AppSetting::setUserIntConfig("valid_port", 20001);
    AppSetting::setUserStringConfig("shareHost", "192.168.1.20");
    AppSetting::setUserStringConfig("authApiBaseUrlMain", "http://127.0.0.1:9/b");
    AppSetting::setUserBoolConfig("skipBestServerCheck", true);
    testenv::await(AS::writeDefaults());

    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 0), 2026);
    EXPECT_EQ(AppSetting::getUserIntConfig("canBackRunning", 9), 0);
    EXPECT_EQ(AppSetting::getUserIntConfig("enable_ipv6", 9), 1);
    EXPECT_EQ(AppSetting::getUserIntConfig("use_tun_cache", 9), 1);
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_dns_proxy_type", ""), "udp");
    EXPECT_TRUE(AppSetting::getUserBoolConfig("enable_proxy_api", false));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "");
    EXPECT_EQ(AppSetting::getUserIntConfig("valid_port", 0), 20001);
    EXPECT_EQ(AppSetting::getUserStringConfig("shareHost", ""), "192.168.1.20");
    EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), "http://127.0.0.1:9/b");
    EXPECT_TRUE(AppSetting::getUserBoolConfig("skipBestServerCheck", false));
}

TEST(ServerProbe, OnlyAPngImageWithItsTypeIsAValidReply)
{
    fakes::FakeHttpServer images;
    images.setHandler([](const fakes::FakeRequest &request) {
        fakes::FakeResponse r;
        r.contentType = "image/png";
        r.body = kPng;
        if (request.path.startsWith("/html.test/"))
            r.contentType = "text/html";
        else if (request.path.startsWith("/short.test/"))
            r.body = kPng.left(7);
        else if (request.path.startsWith("/missing.test/"))
            r.status = 404;
        return r;
    });
    ASSERT_TRUE(images.listen());
    qputenv("QUORVIX_ENDPOINT_SERVERDOMAINPROBEURL", (images.baseUrl() + "/{domain}/images/cancel.png").toUtf8());

    const struct {
        const char *domain;
        ServerProbeOutcome outcome;
    } cases[] = {
        {"good.test", ServerProbeOutcome::valid},
        {"html.test", ServerProbeOutcome::wrongReply},
        {"short.test", ServerProbeOutcome::wrongReply},
        {"missing.test", ServerProbeOutcome::wrongReply},
    };
    for (const auto &c : cases)
        EXPECT_EQ(testenv::await(AS::probeServerHost(QString::fromLatin1(c.domain))).outcome, c.outcome) << c.domain;
    ASSERT_FALSE(images.requests().isEmpty());
    EXPECT_EQ(images.requests().first().path, "/good.test/images/cancel.png");
    EXPECT_EQ(images.requests().first().headers.value("accept"), QByteArray("image/png"));

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    qputenv("QUORVIX_ENDPOINT_SERVERDOMAINPROBEURL",
             QStringLiteral("http://127.0.0.1:%1/{domain}/images/cancel.png").arg(port).toUtf8());
    const ServerProbeResult failed = testenv::await(AS::probeServerHost("good.test"));
    EXPECT_EQ(failed.outcome, ServerProbeOutcome::failed);
    EXPECT_FALSE(failed.error.isEmpty());
}
