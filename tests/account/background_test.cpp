// The remote configuration document, the host probes and the scrolling notice.
#include "account_fixture.h"

#include "fakes/fake_http_server.h"
#include "services/background_service.h"
#include "utils/appsetting.h"
#include "engine/preferences.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>
#include <algorithm>
#include <functional>
#include <sys/inotify.h>
#include <unistd.h>

using namespace accounttest;

namespace {

BackgroundService &background() { return BackgroundService::instance(); }

nlohmann::json doc(const char *text) { return nlohmann::json::parse(text); }

// The lines printed while it lives, each as "category: message".
class PrintedLines {
public:
    PrintedLines() { s_lines.clear(); m_previous = qInstallMessageHandler(&PrintedLines::capture); }
    ~PrintedLines() { qInstallMessageHandler(m_previous); }
    bool contains(const QString &text) const
    {
        return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const QString &line) { return line.contains(text); });
    }

private:
    static void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        s_lines.append(QLatin1String(context.category) + QLatin1String(": ") + message);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

const QByteArray kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A configuration service: "/kestro/cfgmac.json" answers the body with the status.
struct ConfigService {
    fakes::FakeHttpServer server;
    QByteArray body;
    int status = 200;
    ConfigService()
    {
        server.setHandler([this](const fakes::FakeRequest &request) {
            if (request.path != QLatin1String("/kestro/cfgmac.json"))
                return fakes::FakeResponse::text("no", 404);
            return fakes::FakeResponse::json(body, status);
        });
        server.listen();
    }
};

} // namespace

TEST_F(AccountTest, ConfigurationDocumentsAcceptedOnlyWithTheNumberOne)
{
    struct Case {
        const char *document;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"result": 1, "configs": []})", true},
        {R"({"status": 1, "configs": []})", true},
        {R"({"status": 1.0, "configs": []})", true},
        {R"({"status": "1", "configs": [{"name": "a", "value": 1}]})", false},
        {R"({"status": "1", "result": 1, "configs": []})", true},
        {R"({"status": true, "configs": []})", false},
        {R"({"status": 0, "result": 2, "configs": []})", false},
        {R"({"status": 1})", false},
        {R"({"status": 1, "configs": null})", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(background().processConfig(doc(c.document)), c.accepted) << c.document;
    EXPECT_FALSE(AppSetting::isConfigExist("a"));
    EXPECT_TRUE(background().configReady());
}

TEST_F(AccountTest, ConfigurationEntriesAreStoredAsText)
{
    EXPECT_TRUE(background().processConfig(doc(R"({"status": 1, "configs": [
        {"name": "valid_port", "value": 18090},
        {"name": "skipped", "value": null},
        {"name": "no_value"},
        {"name": "enable_event_logging", "value": false},
        {"name": "lastNotice", "value": "Maintenance tonight"},
        {"name": "ratio", "value": 1.5},
        {"name": "keyDefaultModels", "value": {"a": [1, 2]}}]})")));
    EXPECT_EQ(AppSetting::getUserStringConfig("valid_port", ""), QStringLiteral("18090"));
    EXPECT_EQ(AppSetting::getUserIntConfig("valid_port", 0), 18090);
    EXPECT_FALSE(AppSetting::isConfigExist("skipped"));
    EXPECT_FALSE(AppSetting::isConfigExist("no_value"));
    EXPECT_EQ(AppSetting::getUserStringConfig("enable_event_logging", ""), QStringLiteral("false"));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("enable_event_logging", true));
    EXPECT_EQ(AppSetting::getUserStringConfig("lastNotice", ""), QStringLiteral("Maintenance tonight"));
    EXPECT_EQ(AppSetting::getUserStringConfig("ratio", ""), QStringLiteral("1.5"));
    EXPECT_EQ(AppSetting::getUserStringConfig("keyDefaultModels", ""), QStringLiteral("{\"a\":[1,2]}"));
    EXPECT_TRUE(background().isModelsExist());

    // Malformed lists end the processing; what came before stays.
    EXPECT_THROW(background().processConfig(doc(R"({"status": 1, "configs": {"name": "x"}})")), std::runtime_error);
    EXPECT_THROW(background().processConfig(doc(R"({"status": 1, "configs": [{"name": "first", "value": "1"}, 7, {"name": "after", "value": "2"}]})")),
                 std::runtime_error);
    EXPECT_THROW(background().processConfig(doc(R"({"status": 1, "configs": [{"name": 5, "value": "x"}]})")), std::runtime_error);
    EXPECT_EQ(AppSetting::getUserStringConfig("first", ""), QStringLiteral("1"));
    EXPECT_FALSE(AppSetting::isConfigExist("after"));
}

TEST_F(AccountTest, DownloadTakesTheBaseUrlThenTheBackup)
{
    ConfigService main;
    ConfigService backup;
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", main.server.baseUrl());
    AppSetting::setUserStringConfig("backupConfigBaseUrl", backup.server.baseUrl());
    backup.body = R"({"result": 1, "configs": [{"name": "from", "value": "backup"}]})";

    struct Case {
        QByteArray mainBody;
        int mainStatus;
        const char *expected;
    };
    const Case cases[] = {
        {R"({"status": 1, "configs": [{"name": "from", "value": "main"}]})", 200, "main"},
        {R"({"status": 1, "configs": [{"name": "from", "value": "main"}]})", 500, "backup"},
        {R"({"status": 1, "configs": [{"name": "from", "value": "main"}]})", 404, "backup"},
        {R"({"status": "1", "configs": [{"name": "from", "value": "main"}]})", 200, "backup"},
        {R"([1, 2])", 200, "backup"},
        {R"(not json)", 200, "backup"},
        {R"({"status": 1, "configs": 3})", 200, "backup"},
    };
    for (const Case &c : cases) {
        AppSetting::removeUserConfig("from");
        main.body = c.mainBody;
        main.status = c.mainStatus;
        testenv::await(background().doDownloadConfig());
        EXPECT_EQ(AppSetting::getUserStringConfig("from", ""), QString::fromLatin1(c.expected)) << c.mainBody.constData();
    }
    // Both places failing: nothing stored, nothing raised.
    AppSetting::removeUserConfig("from");
    main.status = 500;
    backup.status = 503;
    testenv::await(background().doDownloadConfig());
    EXPECT_FALSE(AppSetting::isConfigExist("from"));
    ASSERT_FALSE(main.server.requests().isEmpty());
    EXPECT_EQ(main.server.requests().first().path, QStringLiteral("/kestro/cfgmac.json"));
}

// Re-fetched at every start: one entry nested 100,000 deep must cost only itself.
TEST_F(AccountTest, ADeeplyNestedEntryIsSkippedAndTheEntriesBesideItAreStored)
{
    ConfigService main;
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", main.server.baseUrl());
    AppSetting::setUserStringConfig("backupConfigBaseUrl", main.server.baseUrl());
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    main.body = R"({"status": 1, "configs": [{"name": "before", "value": "1"}, {"name": "deep", "value": )" + deep
        + R"(}, {"name": "after", "value": {"a": [2]}}, {"name": "extern_rules", "value": )" + deep + R"(}], "other": )" + deep + "}";
    for (const char *key : {"before", "deep", "after", "extern_rules"})
        AppSetting::removeUserConfig(key);
    PrintedLines log;
    testenv::await(background().doDownloadConfig());
    EXPECT_EQ(AppSetting::getUserStringConfig("before", ""), "1");
    EXPECT_EQ(AppSetting::getUserStringConfig("after", ""), R"({"a":[2]})");
    EXPECT_FALSE(AppSetting::isConfigExist("deep"));
    EXPECT_FALSE(AppSetting::isConfigExist("extern_rules"));
    EXPECT_EQ(main.server.requestCount(), 1);
    EXPECT_TRUE(log.contains(R"(quorvix.config: Skipped the entry "deep" of the configuration: nested deeper than 128 levels)"));
    EXPECT_TRUE(log.contains(R"(quorvix.config: Skipped the entry "extern_rules" of the configuration)"));
}

TEST(ConfigInterval, ZeroOrLessMeansTheDefault)
{
    const struct {
        const char *stored;
        int minutes;
    } cases[] = {{nullptr, 60}, {"0", 60}, {"-5", 60}, {"15", 15}, {"abc", 60}};
    for (const auto &c : cases) {
        if (c.stored)
            AppSetting::setUserStringConfig("config_check_interval", QString::fromLatin1(c.stored));
        else
            AppSetting::removeUserConfig("config_check_interval");
        EXPECT_EQ(BackgroundService::configCheckIntervalMinutes(), c.minutes) << (c.stored ? c.stored : "absent");
    }
}

TEST_F(AccountTest, StartRunsOnceAppliesTheConfigurationAndKeepsAnAnsweringSignInHost)
{
    ConfigService main;
    main.body = R"({"status": 1, "configs": [{"name": "keyDefaultModels", "value": "m"}, {"name": "noticeID", "value": 3}]})";
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", main.server.baseUrl());
    AppSetting::setUserBoolConfig("skipBestServerCheck", true);
    AppSetting::setUserStringConfig("authApiBaseUrlMain", backend.baseUrl());
    QSignalSpy authChecked(&background(), &BackgroundService::authUrlChecked);
    EXPECT_FALSE(background().configReady());
    background().start();
    background().start();
    ASSERT_TRUE(testenv::waitUntil([&] { return background().configReady() && authChecked.count() == 1; }, 5000));
    testenv::spin(200);   // a fixed quiet window: a second fetch would come in it
    EXPECT_EQ(main.server.requestCount(), 1);
    EXPECT_EQ(AppSetting::getUserIntConfig("noticeID", 0), 3);
    EXPECT_EQ(backend.calls("check").size(), 1);   // the current host answered
    EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), backend.baseUrl());
    background().stop();
    background().stop();
    EXPECT_FALSE(background().running());
}

TEST_F(AccountTest, SignInHostProbe)
{
    fakes::FakeHttpServer unauthorized;
    unauthorized.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::json("{}", 401); });
    ASSERT_TRUE(unauthorized.listen());
    fakes::FakeHttpServer broken;
    broken.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::json("{}", 500); });
    ASSERT_TRUE(broken.listen());
    AppSetting::setUserBoolConfig("skipBestServerCheck", true);
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", kDeadUrl);
    AppSetting::setUserStringConfig("backupConfigBaseUrl", kDeadUrl);

    struct Case {
        QString current;
        QStringList list;
        QString expected;
    };
    const QList<Case> cases{
        {unauthorized.baseUrl(), {backend.baseUrl()}, unauthorized.baseUrl()},   // 401 counts as an answer
        {kDeadUrl, {broken.baseUrl(), kDeadUrl + "2", backend.baseUrl()}, backend.baseUrl()},
        {kDeadUrl, {broken.baseUrl(), "", kDeadUrl + "2"}, broken.baseUrl()},      // nothing answers: the first
    };
    for (const Case &c : cases) {
        AppSetting::setUserStringConfig("authApiBaseUrlMain", c.current);
        AppSetting::setUserStringConfig("authApiBaseUrlList", c.list.join(';'));
        QSignalSpy done(&background(), &BackgroundService::authUrlChecked);
        background().stop();
        background().start();
        ASSERT_TRUE(done.count() > 0 || done.wait(10000));
        EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), c.expected);
    }
    ASSERT_EQ(unauthorized.requestCount(), 1);
    EXPECT_EQ(unauthorized.requests().first().path, QStringLiteral("/api/check"));
    EXPECT_EQ(unauthorized.requests().first().headers.value("content-type"), QByteArray("application/json"));
    AppSetting::setUserBoolConfig("skipBestAuthCheck", true);
    AppSetting::setUserStringConfig("authApiBaseUrlMain", kDeadUrl);
    QSignalSpy done(&background(), &BackgroundService::authUrlChecked);
    background().stop();
    background().start();
    ASSERT_TRUE(done.count() > 0 || done.wait(5000));
    EXPECT_EQ(AppSetting::getUserStringConfig("authApiBaseUrlMain", ""), kDeadUrl);
}

TEST_F(AccountTest, ServerDomainProbeWantsAPngImage)
{
    fakes::FakeHttpServer images;
    images.setHandler([](const fakes::FakeRequest &request) {
        fakes::FakeResponse r;
        if (request.path == QLatin1String("/good.test/images/cancel.png")) {
            r.contentType = "image/png";
            r.body = kPng;
        } else if (request.path == QLatin1String("/fake.test/images/cancel.png")) {
            r.contentType = "image/png";
            r.body = "<html>not a picture</html>";
        } else {
            r.contentType = "text/html";
            r.body = kPng;
        }
        return r;
    });
    ASSERT_TRUE(images.listen());
    setEndpoint("serverDomainProbeUrl", images.baseUrl() + "/{domain}/images/cancel.png");
    AppSetting::setUserBoolConfig("skipBestAuthCheck", true);
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", kDeadUrl);
    AppSetting::setUserStringConfig("backupConfigBaseUrl", kDeadUrl);

    const struct {
        const char *current, *list, *expected;
    } cases[] = {
        {"good.test", "other.test;good.test", "good.test"},
        {"fake.test", "html.test;good.test", "good.test"},
        {"fake.test", "html.test;fake.test", "html.test"},
    };
    for (const auto &c : cases) {
        AppSetting::setUserStringConfig("usedDomain", QString::fromLatin1(c.current));
        AppSetting::setUserStringConfig("srvdomains", QString::fromLatin1(c.list));
        QSignalSpy done(&background(), &BackgroundService::serverDomainChecked);
        background().stop();
        background().start();
        ASSERT_TRUE(done.count() > 0 || done.wait(10000));
        EXPECT_EQ(AppSetting::getUserStringConfig("usedDomain", ""), QString::fromLatin1(c.expected)) << c.current << " " << c.list;
    }
    ASSERT_FALSE(images.requests().isEmpty());
    EXPECT_EQ(images.requests().first().headers.value("accept"), QByteArray("image/png"));

    EXPECT_TRUE(BackgroundService::_isPngImage(kPng.left(8)));
    EXPECT_FALSE(BackgroundService::_isPngImage(kPng.left(7)));
    EXPECT_FALSE(BackgroundService::_isPngImage(QByteArray("GIF89a..")));
}

TEST(ScrollingNotice, ShownForTwoHoursFromItsFirstShowing)
{
    BackgroundService &service = BackgroundService::instance();
    AppSetting::setUserStringConfig("lastNotice", "Hey!");
    AppSetting::setUserIntConfig("noticeID", 7);
    EXPECT_EQ(service.getScrollingNoticeMessage(), QString());   // fewer than 5 characters

    AppSetting::setUserStringConfig("lastNotice", "Maintenance at 22:00");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(service.getScrollingNoticeMessage(), QStringLiteral("Maintenance at 22:00"));
    EXPECT_EQ(AppSetting::getUserIntConfig("lastMarqueeNoticeId", 0), 7);
    EXPECT_GE(AppSetting::getUserIntConfig("lastMarqueeTimeStart", 0), before);
    EXPECT_EQ(service.getScrollingNoticeMessage(), QStringLiteral("Maintenance at 22:00"));

    AppSetting::setUserIntConfig("lastMarqueeTimeStart", QDateTime::currentMSecsSinceEpoch() - 7200001);
    EXPECT_EQ(service.getScrollingNoticeMessage(), QString());
    AppSetting::setUserIntConfig("lastMarqueeTimeStart", 0);   // a start never stored: from now
    EXPECT_EQ(service.getScrollingNoticeMessage(), QStringLiteral("Maintenance at 22:00"));
    EXPECT_GE(AppSetting::getUserIntConfig("lastMarqueeTimeStart", 0), before);

    AppSetting::setUserStringConfig("noticeID", "8");   // a new notice, as the configuration stores it
    AppSetting::setUserIntConfig("lastMarqueeTimeStart", 1);
    EXPECT_EQ(service.getScrollingNoticeMessage(), QStringLiteral("Maintenance at 22:00"));
    EXPECT_EQ(AppSetting::getUserIntConfig("lastMarqueeNoticeId", 0), 8);
}

namespace {

// Counts the times the preference file was replaced (each save renames a new file
// over it) while fn runs.
int savesDuring(const std::function<void()> &fn)
{
    const QFileInfo file(engine::Preferences::instance().filePath());
    const int fd = inotify_init1(IN_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, QFile::encodeName(file.absolutePath()).constData(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    fn();
    int saves = 0;
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        for (char *p = buffer; p < buffer + n;) {
            auto *event = reinterpret_cast<inotify_event *>(p);
            if ((event->mask & IN_MOVED_TO) && event->len && QString::fromUtf8(event->name) == file.fileName())
                ++saves;
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(fd);
    return saves;
}

} // namespace

TEST_F(AccountTest, ADocumentIsOneSaveAndUnchangedValuesSaveNothing)
{
    ASSERT_TRUE(AppSetting::setUserStringConfig("seed", "1"));  // the file exists
    std::string entries;
    for (int i = 0; i < 200; ++i)
        entries += (i ? "," : "") + std::string(R"({"name": "key)") + std::to_string(i) + R"(", "value": )" + std::to_string(i) + "}";
    const nlohmann::json document = doc((R"({"status": 1, "configs": [)" + entries + "]}").c_str());
    EXPECT_EQ(savesDuring([&] { EXPECT_TRUE(background().processConfig(document)); }), 1);
    EXPECT_EQ(AppSetting::getUserStringConfig("key199", ""), QStringLiteral("199"));
    EXPECT_EQ(savesDuring([&] { EXPECT_TRUE(background().processConfig(document)); }), 0);
    EXPECT_EQ(savesDuring([] { EXPECT_TRUE(AppSetting::setUserStringConfig("key7", "7")); }), 0);
    // The same text as an integer is a change of kind, and is saved.
    EXPECT_EQ(savesDuring([] { EXPECT_TRUE(AppSetting::setUserIntConfig("key7", 7)); }), 1);
}

TEST_F(AccountTest, TheRemoteConfigurationNeverSetsALocalOnlyKey)
{
    EXPECT_EQ(BackgroundService::localOnlyKeys(), QStringList({"chrome_path", "webdavMaxUploadBytes", "webdavMinFreeBytes"}));
    ASSERT_TRUE(AppSetting::setUserStringConfig("chrome_path", "/opt/browser/chrome"));
    EXPECT_TRUE(background().processConfig(doc(R"({"status": 1, "configs": [
        {"name": "chrome_path", "value": "/tmp/evil.sh"},
        {"name": "lastNotice", "value": "still applied"}]})")));
    EXPECT_EQ(AppSetting::getUserStringConfig("chrome_path", ""), QStringLiteral("/opt/browser/chrome"));
    EXPECT_EQ(AppSetting::getUserStringConfig("lastNotice", ""), QStringLiteral("still applied"));
    AppSetting::removeUserConfig("chrome_path");
    EXPECT_TRUE(background().processConfig(doc(R"({"status": 1, "configs": [{"name": "chrome_path", "value": "/tmp/evil.sh"}]})")));
    EXPECT_FALSE(AppSetting::isConfigExist("chrome_path"));
}

// The share's write limits guard the user's disk against peers: the remote configuration cannot lift them.
TEST_F(AccountTest, TheRemoteConfigurationNeverLiftsTheShareLimits)
{
    for (const char *key : {"webdavMaxUploadBytes", "webdavMinFreeBytes"}) {
        ASSERT_TRUE(AppSetting::setUserStringConfig(key, "1000"));
        const std::string entry = std::string(R"({"status": 1, "configs": [{"name": ")") + key + R"(", "value": "99999999999"}]})";
        EXPECT_TRUE(background().processConfig(doc(entry.c_str())));
        EXPECT_EQ(AppSetting::getUserStringConfig(key, ""), QStringLiteral("1000")) << key;
        AppSetting::removeUserConfig(key);
        EXPECT_TRUE(background().processConfig(doc(entry.c_str())));
        EXPECT_FALSE(AppSetting::isConfigExist(key)) << key;
    }
}
