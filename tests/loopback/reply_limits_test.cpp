// Replies from outside, one past each kind's limit, from a loopback service that
// streams its body: the client refuses them at the limit without holding them,
// ends a reply once the prefix it wants is in, and bounds a request as a whole.
#include "lookup_env.h"

#include "fakes/streaming_http_server.h"
#include "screens/network_acceleration/subpages/accelerator_settings_model.h"
#include "services/background_service.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/location_data_manager_ombrel.h"
#include "utils/location_data_manager_ventra.h"
#include "utils/location_pool_data.h"
#include "utils/reply_body.h"
#include "utils/zorvProxyAdapter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QThread>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const QByteArray kPng("\x89PNG\r\n\x1a\n", 8);

// A body that is a valid document of exactly size bytes: the text, then blanks.
fakes::StreamedBody paddedJson(const QByteArray &json, qint64 size)
{
    fakes::StreamedBody body;
    body.contentType = "application/json";
    body.head = json;
    body.fill = ' ';
    body.size = size;
    return body;
}

class ReplyLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loopbacktest::isolateLookups();
        ASSERT_TRUE(server.listen());
    }
    void TearDown() override
    {
        for (const char *key : {"resCountryListBase", "defaultConfigBaseUrl", "backupConfigBaseUrl", "limit_probe",
                                "location_data_ventra_last_update_timestamp", "location_data_last_update_timestamp"})
            AppSetting::removeUserConfig(QString::fromLatin1(key));
        QFile::remove(LocationDataManagerVentra::_getLocalFilePath());
        QFile::remove(LocationDataManagerOmbrel::_getLocalFilePath());
        LocationDataManagerVentra::setRequestLimitMs(0);
        qunsetenv("QUORVIX_ENDPOINT_SERVERDOMAINPROBEURL");
    }

    HttpFetchResult fetch(qint64 maxBytes, bool prefixOnly = false)
    {
        HttpFetchRequest request;
        request.url = QUrl(server.url(QStringLiteral("/reply")));
        request.receiveTimeoutMs = 20000;
        if (maxBytes > 0)
            request.maxBodyBytes = maxBytes;
        request.prefixOnly = prefixOnly;
        return testenv::await(adapter.fetch(request));
    }

    fakes::StreamingHttpServer server;
    ZorvHttpAdapter adapter;
};

TEST_F(ReplyLimitsTest, LookupRepliesAreRefusedOnePastTheirLimit)
{
    constexpr qint64 kLimit = 4096;
    constexpr qint64 kDefault = HttpFetchRequest::kDefaultMaxBodyBytes;
    const struct {
        const char *what;
        qint64 limit; // 0: the default
        qint64 size;  // -1: endless
        bool announced;
        bool tooLarge;
    } cases[] = {
        {"at the limit", kLimit, kLimit, true, false},
        {"one past, announced", kLimit, kLimit + 1, true, true},
        {"one past, unannounced", kLimit, kLimit + 1, false, true},
        {"endless", kLimit, -1, false, true},
        {"at the default limit", 0, kDefault, true, false},
        {"one past the default limit", 0, kDefault + 1, false, true},
        {"endless, default limit", 0, -1, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::StreamedBody body;
        body.size = c.size;
        body.announceLength = c.announced;
        server.setBody(body);
        const HttpFetchResult result = fetch(c.limit);
        EXPECT_EQ(result.tooLarge, c.tooLarge);
        EXPECT_EQ(result.ok(), !c.tooLarge) << result.error.toStdString();
        EXPECT_LE(result.body.size(), c.limit ? c.limit : kDefault);
        if (c.tooLarge)
            EXPECT_TRUE(result.error.contains(QStringLiteral("larger than"))) << result.error.toStdString();
        else
            EXPECT_EQ(result.body.size(), c.size);
    }
    // The endless replies were given up on, not read to any end.
    EXPECT_LT(server.bytesSent(), 64 * kDefault);
}

// Qt's network thread reads a reply on while this thread is busy (a window
// drawing, a long handler), into a buffer of the reply's own: an endless reply
// must not pile up there far past its limit before the reader gets to it.
// The service, on a thread of its own, sends only as fast as it is read.
TEST_F(ReplyLimitsTest, AnEndlessReplyDoesNotPileUpWhileThisThreadIsBusy)
{
    constexpr qint64 kLimit = HttpFetchRequest::kDefaultMaxBodyBytes;
    // Far more than the limit, the read-ahead and the sockets' buffers hold together.
    constexpr qint64 kPiledUp = 48 * kLimit;
    constexpr int kBusyMs = 1000;
    fakes::StreamingHttpServer remote;
    fakes::StreamedBody endless;
    endless.announceLength = false;
    remote.setBody(endless);
    ASSERT_TRUE(remote.listenOnOwnThread());
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy::NoProxy);

    // Once the reply streams, this thread does nothing else for a while.
    const auto busyWhileStreaming = [&](qint64 sentBefore) {
        EXPECT_TRUE(testenv::waitUntil([&] { return remote.bytesSent() > sentBefore; }, 20000));
        QElapsedTimer busy;
        busy.start();
        while (remote.bytesSent() - sentBefore < kPiledUp && busy.elapsed() < kBusyMs)
            QThread::yieldCurrentThread();
        EXPECT_LT(remote.bytesSent() - sentBefore, kPiledUp);
    };
    {
        SCOPED_TRACE("a lookup's fetch");
        HttpFetchRequest request;
        request.url = QUrl(remote.url(QStringLiteral("/endless")));
        request.receiveTimeoutMs = 20000;
        auto task = adapter.fetch(request);
        busyWhileStreaming(0);
        const HttpFetchResult result = testenv::await(std::move(task));
        EXPECT_TRUE(result.tooLarge) << result.error.toStdString();
        EXPECT_TRUE(testenv::waitUntil([&] { return remote.hangUps() == 1; }, 20000));
    }
    {
        SCOPED_TRACE("a reply read up to its limit");
        const qint64 sentBefore = remote.bytesSent();
        std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(QUrl(remote.url(QStringLiteral("/endless"))))));
        auto task = readReplyUpTo(reply.get(), kLimit, 20000);
        busyWhileStreaming(sentBefore);
        const ReplyRead read = testenv::await(std::move(task));
        EXPECT_TRUE(read.tooLarge) << read.error.toStdString();
        EXPECT_EQ(read.body.size(), kLimit);
        EXPECT_TRUE(testenv::waitUntil([&] { return remote.hangUps() == 2; }, 20000));
    }
}

// The reader may come to a reply after it has data, has ended or has failed:
// it takes what the reply holds before it waits for signals that will not come
// again (a reply whose read-ahead is full signals nothing more until it is read).
TEST_F(ReplyLimitsTest, AReaderTakesWhatTheReplyHoldsWhenItComes)
{
    // Several of the service's writes, so a reply held back by its read-ahead has not ended.
    constexpr qint64 kLimit = 256 * 1024;
    constexpr qint64 kAhead = 1024; // the read-ahead its maker gave the reply
    QNetworkAccessManager client;
    client.setProxy(QNetworkProxy::NoProxy);
    const struct {
        const char *what;
        qint64 size;          // -1: endless
        bool refused;         // nothing listens
        bool finishedFirst;   // else: the reply's read-ahead is full first
        qint64 body;          // what the read gives
        bool tooLarge;
    } cases[] = {
        {"ended before", 3000, false, true, 3000, false},
        {"ended one past the limit before", kLimit + 1, false, true, kLimit, true},
        {"failed before", 3000, true, true, 0, false},
        {"read-ahead full before, then more", kLimit - 1000, false, false, kLimit - 1000, false},
        {"read-ahead full before, endless", -1, false, false, kLimit, true},
        {"read-ahead full before, at the limit", kLimit, false, false, kLimit, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::StreamedBody body;
        body.size = c.size;
        server.setBody(body);
        const QUrl url(c.refused ? loopbacktest::deadUrl() : server.url(QStringLiteral("/reply")));
        std::unique_ptr<QNetworkReply> reply(client.get(QNetworkRequest(url)));
        if (c.finishedFirst) {
            ASSERT_TRUE(testenv::waitUntil([&] { return reply->isFinished(); }, 20000));
        } else {
            reply->setReadBufferSize(kAhead);
            ASSERT_TRUE(testenv::waitUntil([&] { return reply->bytesAvailable() >= kAhead; }, 20000));
            ASSERT_FALSE(reply->isFinished());
        }
        const ReplyRead read = testenv::await(readReplyUpTo(reply.get(), kLimit, 20000));
        EXPECT_FALSE(read.timedOut) << read.error.toStdString();
        EXPECT_EQ(read.tooLarge, c.tooLarge) << read.error.toStdString();
        EXPECT_EQ(read.body.size(), c.body);
        EXPECT_EQ(reply->error() == QNetworkReply::ConnectionRefusedError, c.refused) << reply->errorString().toStdString();
    }
}

TEST_F(ReplyLimitsTest, APrefixReaderEndsTheReplyOnceItHasThePrefix)
{
    fakes::StreamedBody body;
    body.contentType = "image/png";
    body.head = kPng;
    body.size = -1;
    server.setBody(body);
    const HttpFetchResult result = fetch(8, true);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.body, kPng);
    ASSERT_TRUE(testenv::waitUntil([&] { return server.hangUps() == 1; }, 20000));

    // The server-host test reads the signature of an endless picture and is done.
    qputenv("QUORVIX_ENDPOINT_SERVERDOMAINPROBEURL", server.url(QStringLiteral("/{domain}/p.png")).toUtf8());
    const ServerProbeResult probe = testenv::await(AcceleratorSettings::probeServerHost("a.test"));
    EXPECT_EQ(probe.outcome, ServerProbeOutcome::valid) << probe.error.toStdString();
    ASSERT_TRUE(testenv::waitUntil([&] { return server.hangUps() == 2; }, 20000));
}

TEST_F(ReplyLimitsTest, AConfigurationPastItsLimitIsRefusedUnread)
{
    const QByteArray json = R"({"status": 1, "configs": [{"name": "limit_probe", "value": "in"}]})";
    for (const qint64 size : {BackgroundService::kMaxConfigBytes + 1, BackgroundService::kMaxConfigBytes}) {
        SCOPED_TRACE(size);
        AppSetting::removeUserConfig(QStringLiteral("limit_probe"));
        server.setBody(paddedJson(json, size));
        const QString base = server.url(QString());
        AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), base);
        AppSetting::setUserStringConfig(QStringLiteral("backupConfigBaseUrl"), base);
        testenv::await(BackgroundService::instance().doDownloadConfig());
        EXPECT_EQ(AppSetting::isConfigExist(QStringLiteral("limit_probe")), size <= BackgroundService::kMaxConfigBytes);
    }
}

TEST_F(ReplyLimitsTest, LocationListsPastTheirLimitsAreRefused)
{
    AppSetting::setUserStringConfig(QStringLiteral("resCountryListBase"), server.url(QString()));
    const QByteArray countries = R"({"countries": {"JP": 12}})";
    for (const qint64 size : {LocationPoolData::kMaxPool2ReplyBytes + 1, LocationPoolData::kMaxPool2ReplyBytes}) {
        SCOPED_TRACE(size);
        server.setBody(paddedJson(countries, size));
        auto task = LocationDataManagerVentra::getProxyCountries(true, QStringLiteral("en"), QStringLiteral("p"));
        if (size > LocationPoolData::kMaxPool2ReplyBytes) {
            EXPECT_THROW(testenv::await(std::move(task)), std::runtime_error);
        } else {
            const QList<LocationDataVentra> list = testenv::await(std::move(task));
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list.first().count, 12);
        }
    }
    const QByteArray locations = R"([{"name": "Japan", "countryCode": "JP", "cities": ["Tokyo"]}])";
    for (const qint64 size : {LocationPoolData::kMaxPool1ReplyBytes + 1, LocationPoolData::kMaxPool1ReplyBytes}) {
        SCOPED_TRACE(size);
        QFile::remove(LocationDataManagerOmbrel::_getLocalFilePath());
        server.setBody(paddedJson(locations, size));
        const QList<LocationDataOmbrel> list = testenv::await(LocationDataManagerOmbrel::loadLocations(true));
        EXPECT_EQ(list.size(), size <= LocationPoolData::kMaxPool1ReplyBytes ? 1 : 0);
        EXPECT_EQ(QFile::exists(LocationDataManagerOmbrel::_getLocalFilePath()), size <= LocationPoolData::kMaxPool1ReplyBytes);
    }
}

// A service that keeps the connection busy with a byte now and then is bounded
// by the whole request's limit, not by the gap between bytes.
TEST_F(ReplyLimitsTest, PoolTwoBoundsTheWholeRequestNotTheGapsBetweenBytes)
{
    AppSetting::setUserStringConfig(QStringLiteral("resCountryListBase"), server.url(QString()));
    fakes::StreamedBody body = paddedJson(R"({"countries": {"JP": 12}})", -1);
    body.trickleMs = 20;
    server.setBody(body);
    LocationDataManagerVentra::setRequestLimitMs(500);
    QElapsedTimer clock;
    clock.start();
    try {
        testenv::await(LocationDataManagerVentra::getProxyCountries(true, QStringLiteral("en"), QStringLiteral("p")));
        ADD_FAILURE() << "a reply that never ends was taken";
    } catch (const std::runtime_error &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("500 ms"))) << e.what();
    }
    // Well before the 30 s default, and far before a trickle would have stopped.
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_GT(server.bytesSent(), 0);
}

} // namespace
