#include "lookup_env.h"

#include "fakes/fake_lookup_services.h"
#include "fakes/fake_socks5_server.h"
#include "fakes/streaming_http_server.h"
#include "utils/ip_util.h"
#include "support/test_env.h"
#include "utils/zorvProxyAdapter.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using fakes::FakeDohResolver;
using fakes::FakeGeoIpService;
using fakes::FakeIpEchoService;

namespace {

class IpUtilTest : public ::testing::Test {
protected:
    void SetUp() override { loopbacktest::isolateLookups(); }
    static void set(const char *key, const QString &value) { AppSetting::setUserStringConfig(QString::fromLatin1(key), value); }
};

TEST(IpUtilShape, AddressPattern)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"1.2.3.4", true},    {"999.999.999.999", true}, {"2001:db8::1", true}, {"cafe", true},
        {"::", true},         {"1.2.3", false},          {"1.2.3.4.5", false},  {"1.2.3.4\n", false},
        {"example.com", false}, {"", false},             {"a", false},          {" 1.2.3.4", false},
        {"0123456789abcdef0123456789abcdef01234567", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IpUtil::_isValidIp(QString::fromLatin1(c.text)), c.valid) << c.text;
    EXPECT_EQ(IpUtil::_str(QVariant()), "");
    EXPECT_EQ(IpUtil::_str(true), "");
    EXPECT_EQ(IpUtil::_str(QVariant(12.0)), "12");
    EXPECT_EQ(IpUtil::_str(QStringLiteral("  Berlin \n")), "Berlin");
}

TEST_F(IpUtilTest, ResolveDomainSkipsOtherRecordTypesAndFallsBack)
{
    FakeDohResolver aliasOnly, good;
    ASSERT_TRUE(aliasOnly.listen());
    ASSERT_TRUE(good.listen());
    aliasOnly.setAnswers("svc.example", {{5, "alias.example."}});
    good.setAnswers("svc.example", {{5, "alias.example."}, {1, "not-an-ip"}, {1, "198.51.100.7"}});
    set("dns_servers", " ;" + aliasOnly.serviceUrl() + " ; " + good.serviceUrl() + ";");
    EXPECT_EQ(QCoro::waitFor(IpUtil::resolveDomain("svc.example")), "198.51.100.7");
    ASSERT_EQ(aliasOnly.requestCount(), 1);
    const fakes::FakeRequest asked = aliasOnly.requests().first();
    EXPECT_EQ(asked.query.queryItemValue("name"), "svc.example");
    EXPECT_EQ(asked.query.queryItemValue("type"), "A");
    EXPECT_EQ(asked.headers.value("accept"), "application/dns-json");

    // A reply labelled with a non-JSON type gives nothing; every resolver failing gives the name back.
    good.setContentType("application/dns-json");
    EXPECT_EQ(QCoro::waitFor(IpUtil::resolveDomain("svc.example")), "svc.example");
    // An address-shaped name never asks.
    const int before = good.requestCount();
    EXPECT_EQ(QCoro::waitFor(IpUtil::resolveDomain("cafe")), "cafe");
    EXPECT_EQ(QCoro::waitFor(IpUtil::resolveDomain("10.0.0.1")), "10.0.0.1");
    EXPECT_EQ(good.requestCount(), before);
}

TEST_F(IpUtilTest, BlankResolverSettingUsesBuiltInOrder)
{
    FakeDohResolver first, second;
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    second.setAnswers("a.example", {{1, "192.0.2.2"}});
    first.setAnswers("a.example", {{1, "192.0.2.1"}});
    qputenv("QUORVIX_ENDPOINT_DNS_SERVERS",
             (first.serviceUrl() + ";" + second.serviceUrl() + ";" + loopbacktest::deadUrl()).toUtf8());
    set("dns_servers", " ; ;  ");
    EXPECT_EQ(IpUtil::dohResolverUrls(), QStringList({second.serviceUrl(), first.serviceUrl(), loopbacktest::deadUrl()}));
    EXPECT_EQ(QCoro::waitFor(IpUtil::resolveDomain("a.example")), "192.0.2.2");
    EXPECT_EQ(first.requestCount(), 0);
}

TEST_F(IpUtilTest, GetMyIpReadsEveryReplyFormat)
{
    FakeIpEchoService json(FakeIpEchoService::Format::JsonIp, "198.51.100.1");
    FakeIpEchoService plain(FakeIpEchoService::Format::Plain, "198.51.100.2");
    FakeIpEchoService trace(FakeIpEchoService::Format::Trace, "2001:db8::77");
    FakeGeoIpService first(FakeGeoIpService::Format::Generic);
    for (fakes::FakeHttpServer *s : std::initializer_list<fakes::FakeHttpServer *>{&json, &plain, &trace, &first})
        ASSERT_TRUE(s->listen());
    first.setPlace("192.0.2.55", "Japan", "JP", "Tokyo", "Tokyo");

    // The first URL's "query" member.
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(first.serviceUrl(), 0)), "192.0.2.55");
    ASSERT_FALSE(first.requests().isEmpty());
    EXPECT_EQ(first.requests().first().headers.value("accept"), "text/plain, application/json");
    // Empty first URL: echo service 1 first.
    set("ipEchoUrl1", json.serviceUrl());
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), "198.51.100.1");
    // A failing service passes on; a plain reply loses its line break; a trace gives its ip line.
    json.setErrorStatus(503);
    set("ipEchoUrl2", plain.serviceUrl());
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), "198.51.100.2");
    plain.setRawBody("<html>busy</html>");
    set("ipEchoUrl3", trace.serviceUrl());
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), "2001:db8::77");
    trace.setRawBody("ip=not-an-address\nh=x\n");
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), "");
    // A JSON reply nested past the limit is no reply, whatever it holds at its top.
    trace.setRawBody(R"({"ip":"198.51.100.9","pad":)" + QByteArray(200, '[') + QByteArray(200, ']') + "}");
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(QString(), 0)), "");
}

TEST_F(IpUtilTest, GetMyIpThroughSocksLeavesByTheProxyOnly)
{
    FakeIpEchoService plain(FakeIpEchoService::Format::Plain, "198.51.100.9");
    ASSERT_TRUE(plain.listen());
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    set("ipEchoUrl1", QStringLiteral("http://echo.test:8080/ip"));
    socks.setRoute("echo.test", 8080, plain.port());
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(QString(), socks.port())), "198.51.100.9");
    ASSERT_GE(socks.requestCount(), 1);
    EXPECT_EQ(socks.connects().first().host, "echo.test");  // the name goes to the proxy
    EXPECT_EQ(socks.connects().first().addressType, 3);

    // Nothing listening on the SOCKS port: every service fails, no direct request.
    const quint16 deadPort = socks.port();
    socks.close();
    set("ipEchoUrl2", plain.serviceUrl());
    const int before = plain.requestCount();
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(plain.serviceUrl(), deadPort)), "");
    EXPECT_EQ(plain.requestCount(), before);
    // A proxy host that is not a numeric address: no request at all.
    EXPECT_EQ(QCoro::waitFor(IpUtil::getMyIp(plain.serviceUrl(), 1089, "localhost")), "");
    EXPECT_EQ(plain.requestCount(), before);
}

TEST_F(IpUtilTest, GetIpInfoMapsEachServiceKind)
{
    FakeGeoIpService first(FakeGeoIpService::Format::Generic);
    FakeGeoIpService code(FakeGeoIpService::Format::CodeCountry);
    FakeGeoIpService named(FakeGeoIpService::Format::NamedCountry);
    ASSERT_TRUE(first.listen() && code.listen() && named.listen());
    first.setPlace("", "", "", "", "");
    code.setPlace("192.0.2.8", "", "TW", "Taipei City", "Taipei");
    set("geoIpUrl1", code.serviceUrl());

    IpInfoResult r = QCoro::waitFor(IpUtil::getIpInfo(0, nullptr, first.serviceUrl()));
    EXPECT_TRUE(r.value("success").toBool());
    EXPECT_EQ(r.value("ip"), "192.0.2.8");
    EXPECT_EQ(r.value("country"), "China");
    EXPECT_EQ(r.value("country_code"), "TW");
    EXPECT_EQ(r.value("region"), "Taipei City");
    EXPECT_EQ(r.value("error"), "");
    EXPECT_EQ(r.keys(), QStringList({"city", "country", "country_code", "error", "ip", "region", "success"}));

    // Named-country kind, second in the list.
    code.setErrorStatus(500);
    set("geoIpUrl2", named.serviceUrl());
    named.setPlace("192.0.2.9", "Brazil", "BR", "Sao Paulo", "Campinas");
    r = QCoro::waitFor(IpUtil::getIpInfo(0));
    EXPECT_EQ(r.value("country"), "Brazil");
    EXPECT_EQ(r.value("city"), "Campinas");

    // Answers that are not JSON by their content type count as empty.
    named.setContentType("text/html");
    r = QCoro::waitFor(IpUtil::getIpInfo(0, nullptr, first.serviceUrl()));
    EXPECT_FALSE(r.value("success").toBool());
    EXPECT_TRUE(r.value("error").toString().startsWith(loopbacktest::deadUrl() + ": ")) << r.value("error").toString().toStdString();
    set("geoIpUrl3", first.serviceUrl());
    r = QCoro::waitFor(IpUtil::getIpInfo(0));
    EXPECT_EQ(r.value("error"), "Empty response from " + first.serviceUrl());
}

TEST_F(IpUtilTest, CancellingAbandonsTheLookupAtOnce)
{
    FakeGeoIpService slow(FakeGeoIpService::Format::CodeCountry);
    ASSERT_TRUE(slow.listen());
    slow.setDelayMs(4000);
    set("geoIpUrl1", slow.serviceUrl());
    set("geoIpUrl2", slow.serviceUrl());
    IpLookupCancelToken token;
    QTimer::singleShot(200, &token, &IpLookupCancelToken::cancel);
    QElapsedTimer clock;
    clock.start();
    const IpInfoResult r = QCoro::waitFor(IpUtil::getIpInfo(0, &token));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(r.value("success").toBool());
    EXPECT_EQ(r.value("error"), "cancelled");
    EXPECT_EQ(r.value("ip"), "");
    EXPECT_EQ(slow.requestCount(), 1);
}

TEST_F(IpUtilTest, SilentServiceIsBoundedByTheReceiveTimeout)
{
    FakeIpEchoService silent(FakeIpEchoService::Format::Plain);
    ASSERT_TRUE(silent.listen());
    silent.setDelayMs(60000);
    HttpFetchRequest request;
    request.url = QUrl(silent.serviceUrl());
    request.receiveTimeoutMs = 300;
    ZorvHttpAdapter client;
    QElapsedTimer clock;
    clock.start();
    const HttpFetchResult r = QCoro::waitFor(client.fetch(request));
    EXPECT_TRUE(r.timedOut);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(r.ok());
}

// A service that sends a byte every 3 s never lets an idle timer fire: the
// receive time-out bounds the whole answer.
TEST_F(IpUtilTest, TricklingServiceIsBoundedByTheReceiveTimeoutAsAWhole)
{
    fakes::StreamingHttpServer trickling;
    fakes::StreamedBody body;
    body.contentType = "text/plain";
    body.head = "2";
    body.size = -1;
    body.fill = '0';
    body.trickleMs = 3000;
    trickling.setBody(body);
    ASSERT_TRUE(trickling.listenOnOwnThread());
    HttpFetchRequest request;
    request.url = QUrl(trickling.url(QStringLiteral("/ip")));
    request.receiveTimeoutMs = 4000;
    ZorvHttpAdapter client;
    QElapsedTimer clock;
    clock.start();
    const HttpFetchResult r = testenv::await(client.fetch(request), 20000);
    EXPECT_TRUE(r.timedOut);
    EXPECT_GE(clock.elapsed(), 3500);   // a coarse timer may fire 5 % early
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_GT(trickling.bytesSent(), 0);

    // Each service of the address lookup has its own, and a cancel ends them all.
    IpLookupCancelToken cancel;
    QTimer::singleShot(300, &cancel, &IpLookupCancelToken::cancel);
    clock.restart();
    EXPECT_EQ(testenv::await(IpUtil::getMyIp(trickling.url(QStringLiteral("/ip")), 0, QStringLiteral("127.0.0.1"), &cancel), 20000),
              QString());
    EXPECT_LT(clock.elapsed(), 2000);
}

} // namespace
