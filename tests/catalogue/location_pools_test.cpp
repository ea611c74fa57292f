#include "catalogue_test_support.h"

#include "fakes/fake_http_server.h"
#include "utils/location_data_manager_ombrel.h"
#include "utils/location_data_manager_ventra.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace catalogue_test;

namespace {

constexpr qint64 kHour = 3600000;
const qint64 kNow = QDateTime::fromString("2031-05-01T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch();

const QByteArray kPool1 = "[{\"name\":\"Vietnam\",\"countryCode\":\"VN\",\"cities\":[\"Hanoi\"]},"
                          "{\"name\":\"China\",\"countryCode\":\"CN\",\"cities\":null},"
                          "{\"name\":\"Zedland\",\"countryCode\":\"ZZ\"},"
                          "{\"name\":\"United States\",\"countryCode\":\"US\",\"cities\":[\"New York\",\"Los Angeles\"]}]";

class LocationPools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        server.setHandler([this](const fakes::FakeRequest &request) {
            if (request.path == "/ombreldata/locations")
                return fakes::FakeResponse::json(pool1Body);
            if (request.path == "/api/v3/proxy/list/status")
                return pool2Response;
            return fakes::FakeResponse::text("not found", 404);
        });
        AppSetting::setUserStringConfig("resCountryListBase", server.baseUrl());
        for (const char *key : {"location_data_last_update_timestamp", "location_data_ventra_last_update_timestamp"})
            AppSetting::removeUserConfig(key);
        QFile::remove(LocationDataManagerOmbrel::_getLocalFilePath());
        QFile::remove(LocationDataManagerVentra::_getLocalFilePath());
        LocationDataManagerOmbrel::setClock([] { return now; });
        LocationDataManagerVentra::setClock([] { return now; });
        now = kNow;
    }
    void TearDown() override
    {
        LocationDataManagerOmbrel::setClock({});
        LocationDataManagerVentra::setClock({});
        LocationDataManagerOmbrel::setDownloadLimitMs(0);
    }

    static QStringList codesOf(const QList<LocationDataOmbrel> &list)
    {
        QStringList out;
        for (const auto &l : list)
            out << l.countryCode;
        return out;
    }
    static QStringList describe(const QList<LocationDataVentra> &list)
    {
        QStringList out;
        for (const auto &l : list)
            out << l.toString();
        return out;
    }
    QList<LocationDataVentra> pool2(bool force = false, const QString &language = "en", const QString &plan = "p1")
    {
        return QCoro::waitFor(LocationDataManagerVentra::getProxyCountries(force, language, plan));
    }
    std::optional<std::string> pool2Error(bool force = false)
    {
        return errorOf(LocationDataManagerVentra::getProxyCountries(force, "en", "p1"));
    }

    fakes::FakeHttpServer server;
    QByteArray pool1Body = kPool1;
    fakes::FakeResponse pool2Response =
        fakes::FakeResponse::json("{\"plan\":\"x\",\"countries\":{\"US\":12,\"CN\":3,\"DE\":0}}");
    static inline qint64 now = 0;
};

} // namespace

TEST_F(LocationPools, Pool1FirstRunDownloadsAndCaches)
{
    const auto list = QCoro::waitFor(LocationDataManagerOmbrel::loadLocations());
    EXPECT_EQ(codesOf(list), (QStringList{"VN", "CN", "ZZ", "US"}));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(readAll(LocationDataManagerOmbrel::_getLocalFilePath()), kPool1);
    EXPECT_EQ(AppSetting::getUserIntConfig("location_data_last_update_timestamp", 0), kNow);
    EXPECT_TRUE(LocationDataManagerOmbrel::getCitiesByCountryCode(list, "CN").isEmpty());
    EXPECT_TRUE(LocationDataManagerOmbrel::getCitiesByCountryCode(list, "ZZ").isEmpty());
    EXPECT_EQ(LocationDataManagerOmbrel::getCitiesByCountryCode(list, "US"), (QStringList{"New York", "Los Angeles"}));
    EXPECT_TRUE(LocationDataManagerOmbrel::getCitiesByCountryCode(list, "us").isEmpty());
}

TEST_F(LocationPools, Pool1CacheAge)
{
    struct Case { double ageHours; bool force; int requests; };
    const Case cases[] = {{23.9, false, 0}, {24.0, false, 1}, {1.0, true, 1}, {200.0, false, 1}};
    for (const auto &c : cases) {
        writeAll(LocationDataManagerOmbrel::_getLocalFilePath(), "[{\"name\":\"Japan\",\"countryCode\":\"JP\"}]");
        AppSetting::setUserIntConfig("location_data_last_update_timestamp", kNow - qint64(c.ageHours * kHour));
        server.resetRequests();
        const auto list = QCoro::waitFor(LocationDataManagerOmbrel::loadLocations(c.force));
        EXPECT_EQ(server.requestCount(), c.requests) << c.ageHours;
        EXPECT_EQ(codesOf(list), c.requests ? (QStringList{"VN", "CN", "ZZ", "US"}) : QStringList{"JP"}) << c.ageHours;
    }
}

TEST_F(LocationPools, Pool1StampWithoutFileDownloads)
{
    AppSetting::setUserIntConfig("location_data_last_update_timestamp", kNow - kHour);
    QCoro::waitFor(LocationDataManagerOmbrel::loadLocations());
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(LocationPools, Pool1UnreachableFallsBackToAnyCache)
{
    const QByteArray week = "[{\"name\":\"Japan\",\"countryCode\":\"JP\"}]";
    server.setErrorStatus(503);
    EXPECT_TRUE(QCoro::waitFor(LocationDataManagerOmbrel::loadLocations()).isEmpty());

    writeAll(LocationDataManagerOmbrel::_getLocalFilePath(), week);
    AppSetting::setUserIntConfig("location_data_last_update_timestamp", kNow - 7 * 24 * kHour);
    EXPECT_EQ(codesOf(QCoro::waitFor(LocationDataManagerOmbrel::loadLocations())), QStringList{"JP"});

    AppSetting::setUserStringConfig("resCountryListBase", "http://127.0.0.1:1");
    EXPECT_EQ(codesOf(QCoro::waitFor(LocationDataManagerOmbrel::loadLocations(true))), QStringList{"JP"});
}

// A server that keeps sending a byte now and then never trips Qt's transfer time-out;
// the download's own limit still ends it, and the cache stands in.
TEST_F(LocationPools, Pool1LimitIsOnTheWholeDownload)
{
    QTcpServer trickle;
    trickle.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(trickle.listen(QHostAddress::LocalHost));
    QList<QPointer<QTcpSocket>> clients;
    QObject::connect(&trickle, &QTcpServer::newConnection, &trickle, [&] {
        while (QTcpSocket *socket = trickle.nextPendingConnection()) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n[");
            clients.append(socket);
        }
    });
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, &trickle, [&] {
        for (const auto &socket : clients)
            if (socket)
                socket->write(" ");
    });
    drip.start(50);
    writeAll(LocationDataManagerOmbrel::_getLocalFilePath(), "[{\"name\":\"Japan\",\"countryCode\":\"JP\"}]");
    AppSetting::setUserStringConfig("resCountryListBase", QStringLiteral("http://127.0.0.1:%1").arg(trickle.serverPort()));
    LocationDataManagerOmbrel::setDownloadLimitMs(600);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(codesOf(QCoro::waitFor(LocationDataManagerOmbrel::loadLocations(true))), QStringList{"JP"});
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(clients.size(), 1);
}

TEST_F(LocationPools, Pool1BadDownloadKeepsTheGoodCache)
{
    const QByteArray good = "[{\"name\":\"Japan\",\"countryCode\":\"JP\"}]";
    const QByteArray bad[] = {"not json", "{\"name\":\"x\"}", "[{\"countryCode\":\"US\"}]", "[{\"name\":\"a\",\"countryCode\":\"US\",\"cities\":5}]",
                             "[{\"name\":\"a\",\"countryCode\":\"US\",\"cities\":" + QByteArray(200, '[') + QByteArray(200, ']') + "}]"};
    for (const QByteArray &body : bad) {
        writeAll(LocationDataManagerOmbrel::_getLocalFilePath(), good);
        AppSetting::setUserIntConfig("location_data_last_update_timestamp", kNow - 30 * kHour);
        pool1Body = body;
        EXPECT_EQ(codesOf(QCoro::waitFor(LocationDataManagerOmbrel::loadLocations())), QStringList{"JP"}) << body.constData();
        EXPECT_EQ(readAll(LocationDataManagerOmbrel::_getLocalFilePath()), good);
        EXPECT_EQ(AppSetting::getUserIntConfig("location_data_last_update_timestamp", 0), kNow - 30 * kHour);
    }
    // Without a cache, the bad body yields an empty list and leaves nothing behind.
    QFile::remove(LocationDataManagerOmbrel::_getLocalFilePath());
    EXPECT_TRUE(QCoro::waitFor(LocationDataManagerOmbrel::loadLocations()).isEmpty());
    EXPECT_FALSE(QFile::exists(LocationDataManagerOmbrel::_getLocalFilePath()));
}

TEST_F(LocationPools, Pool1SortOrders)
{
    const auto list = LocationDataManagerOmbrel::_parseLocations(
        QString::fromUtf8("[{\"name\":\"Vietnam\",\"countryCode\":\"VN\"},{\"name\":\"China\",\"countryCode\":\"CN\"},"
                          "{\"name\":\"Zedland\",\"countryCode\":\"ZZ\"},{\"name\":\"United States\",\"countryCode\":\"US\"},"
                          "{\"name\":\"Egypt\",\"countryCode\":\"EG\"},{\"name\":\"Albania\",\"countryCode\":\"AL\"},"
                          "{\"name\":\"Brunei\",\"countryCode\":\"BN\"}]"));
    ASSERT_EQ(list.size(), 7);
    EXPECT_EQ(LocationDataManagerOmbrel::getSortedCountryCodes(list, "en"),
              (QStringList{"CN", "US", "VN", "AL", "BN", "EG", "ZZ"}));
    // ZZ keeps its own name, whose capitals come before every pinyin letter;
    // then 阿尔巴尼亚 a er ba ni ya, 埃及 ai ji, 文莱 wen lai.
    EXPECT_EQ(LocationDataManagerOmbrel::getSortedCountryCodes(list, "zh"),
              (QStringList{"CN", "US", "VN", "ZZ", "AL", "EG", "BN"}));
    EXPECT_EQ(LocationDataManagerOmbrel::getSortedCountryCodes(list, "zh_TW"),
              LocationDataManagerOmbrel::getSortedCountryCodes(list, "zh"));
}

TEST_F(LocationPools, Pool2OrdersAndCaches)
{
    EXPECT_EQ(describe(pool2()), (QStringList{"LocationDataVentra(code: CN, name: China, count: 3)",
                                              "LocationDataVentra(code: US, name: United States, count: 12)",
                                              "LocationDataVentra(code: DE, name: Germany, count: 0)"}));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().at(0).query.queryItemValue("plan_id"), "p1");
    EXPECT_EQ(readAll(LocationDataManagerVentra::_getLocalFilePath()), "{\"US\":12,\"CN\":3,\"DE\":0}");
    EXPECT_EQ(AppSetting::getUserIntConfig("location_data_ventra_last_update_timestamp", 0), kNow);

    struct Case { double ageHours; bool force; int requests; };
    const Case cases[] = {{23.9, false, 0}, {24.0, false, 1}, {2.0, true, 1}};
    for (const auto &c : cases) {
        writeAll(LocationDataManagerVentra::_getLocalFilePath(), "{\"JP\":7}");
        AppSetting::setUserIntConfig("location_data_ventra_last_update_timestamp", kNow - qint64(c.ageHours * kHour));
        server.resetRequests();
        const auto list = pool2(c.force);
        EXPECT_EQ(server.requestCount(), c.requests) << c.ageHours;
        EXPECT_EQ(list.size(), c.requests ? 3 : 1) << c.ageHours;
    }
}

TEST_F(LocationPools, Pool2NonPriorityOrderByLanguage)
{
    pool2Response = fakes::FakeResponse::json("{\"countries\":{\"EG\":1,\"QQ\":2,\"BN\":3,\"AL\":4,\"HK\":5}}");
    QStringList en, zh;
    for (const auto &l : pool2(true, "en"))
        en << l.code;
    for (const auto &l : pool2(true, "zh"))
        zh << l.code;
    EXPECT_EQ(en, (QStringList{"HK", "AL", "BN", "EG", "QQ"}));
    EXPECT_EQ(zh, (QStringList{"HK", "QQ", "AL", "EG", "BN"})); // QQ, a er, ai ji, wen lai
    EXPECT_EQ(pool2(false, "zh").at(1).name, "QQ");
}

TEST_F(LocationPools, Pool2Failures)
{
    // Without "countries": empty, nothing cached.
    pool2Response = fakes::FakeResponse::json("{\"other\":1}");
    EXPECT_TRUE(pool2().isEmpty());
    EXPECT_FALSE(QFile::exists(LocationDataManagerVentra::_getLocalFilePath()));
    pool2Response = fakes::FakeResponse::json("{\"countries\":null}");
    EXPECT_TRUE(pool2(true).isEmpty());
    EXPECT_FALSE(pool2Error(true).has_value());
    EXPECT_FALSE(QFile::exists(LocationDataManagerVentra::_getLocalFilePath()));

    struct Case { fakes::FakeResponse response; const char *prefix; };
    const Case cases[] = {
        {fakes::FakeResponse::json("{\"countries\":{\"US\":\"12\"}}"), "解析代理国家数据失败: "},
        {fakes::FakeResponse::json("[1,2]"), "解析代理国家数据失败: "},
        {fakes::FakeResponse::json("{\"countries\":[1]}"), "解析代理国家数据失败: "},
        {fakes::FakeResponse::text("{\"countries\":{\"US\":1}}"), "解析代理国家数据失败: "},
        {fakes::FakeResponse::json("{}", 500), "获取代理国家列表失败: "},
        // Nested 100,000 deep: a malformed reply, not a copy that overflows the stack.
        {fakes::FakeResponse::json("{\"countries\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"), "解析代理国家数据失败: "},
    };
    for (const auto &c : cases) {
        pool2Response = c.response;
        const auto error = pool2Error(true);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->rfind(c.prefix, 0), 0u) << *error;
        EXPECT_FALSE(QFile::exists(LocationDataManagerVentra::_getLocalFilePath()));
    }
    pool2Response = fakes::FakeResponse::json("", 204);
    EXPECT_TRUE(pool2(true).isEmpty());
}

TEST_F(LocationPools, Pool2UnreachableThrowsEvenWithStaleCache)
{
    writeAll(LocationDataManagerVentra::_getLocalFilePath(), "{\"JP\":7}");
    AppSetting::setUserIntConfig("location_data_ventra_last_update_timestamp", kNow - 48 * kHour);
    AppSetting::setUserStringConfig("resCountryListBase", "http://127.0.0.1:1");
    const auto error = pool2Error();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("获取代理国家列表失败: ", 0), 0u) << *error;
}

TEST_F(LocationPools, Pool2FreshButUnusableCacheAsksTheService)
{
    for (const QByteArray &cache : {QByteArray(""), QByteArray("not json"), QByteArray("{\"JP\":\"7\"}")}) {
        writeAll(LocationDataManagerVentra::_getLocalFilePath(), cache);
        AppSetting::setUserIntConfig("location_data_ventra_last_update_timestamp", kNow - kHour);
        server.resetRequests();
        EXPECT_EQ(pool2().size(), 3);
        EXPECT_EQ(server.requestCount(), 1) << cache.constData();
    }
}

TEST_F(LocationPools, Pool2PlanIdIsOneEncodedValue)
{
    const QString plan = QString::fromUtf8("a&b=c+d #é/?");
    pool2(true, "en", plan);
    ASSERT_EQ(server.requestCount(), 1);
    const fakes::FakeRequest request = server.requests().at(0);
    EXPECT_EQ(request.query.queryItems(QUrl::FullyDecoded).size(), 1) << request.target.constData();
    EXPECT_EQ(QUrl::fromPercentEncoding(request.target.mid(request.target.indexOf("plan_id=") + 8)), plan)
        << request.target.constData();
}
