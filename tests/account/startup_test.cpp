// A start with no session, against the local backend and a loopback
// configuration service: the device access is recorded, the anonymous account
// status is refreshed 1 s later, "start" is logged and the configuration
// document lands in the preferences. Once in-process (the start-up steps, the
// home page's start of BackgroundService and the after-first-frame work), once
// with the built program Quorvix.
#include "account_fixture.h"

#include "app_account_check.h"
#include "engine/preferences.h"
#include "fakes/fake_http_server.h"
#include "services/background_service.h"
#include "utils/appsetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

using namespace accounttest;

namespace {

const QByteArray kConfig = R"({"status": 1, "configs": [
    {"name": "keyDefaultModels", "value": "standard"},
    {"name": "valid_port", "value": 18090},
    {"name": "lastNotice", "value": "Welcome to the local run"}]})";

struct StartupConfigService {
    fakes::FakeHttpServer server;
    StartupConfigService()
    {
        server.setHandler([](const fakes::FakeRequest &request) {
            if (request.path != QLatin1String("/kestro/cfgmac.json"))
                return fakes::FakeResponse::text("no", 404);
            return fakes::FakeResponse::json(kConfig);
        });
        server.listen();
    }
};

bool hasStartEvent(const QJsonArray &events)
{
    for (const QJsonValue &e : events)
        if (e.toObject().value("event_name").toString() == QLatin1String("start"))
            return true;
    return false;
}

// The checks both starts share.
void expectAnonymousStart(const fakes::LocalBackend &backend)
{
    ASSERT_TRUE(testenv::waitUntil([&] { return !backend.calls("user_can_useapi").isEmpty(); }, 15000));
    const auto access = backend.calls("record_device_access");
    ASSERT_EQ(access.size(), 1);
    EXPECT_EQ(access[0].params.value("p_first_access_ip").toString(), kEchoIp);
    const auto status = backend.calls("user_can_useapi");
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0].params.value("p_user_id").toString(), QStringLiteral("0"));
    const qint64 gap = status[0].atMs - access[0].atMs;
    EXPECT_GE(gap, 950);
    EXPECT_LE(gap, 2500);
    ASSERT_TRUE(testenv::waitUntil([&] { return hasStartEvent(backend.loggedEvents()); }, 8000));
    EXPECT_TRUE(backend.calls("record_user_device_login").isEmpty());
}

} // namespace

TEST_F(AccountTest, StartWithoutASessionInProcess)
{
    StartupConfigService config;
    setEndpoint("defaultConfigBaseUrl", config.server.baseUrl());
    AppSetting::setUserBoolConfig("skipBestServerCheck", true);
    AppSetting::checkAndResetIfCorrupted();
    BackgroundService::instance().start();   // as the home page does once its first frame is drawn
    initializeAppAfterFirstFrame();
    expectAnonymousStart(backend);
    EXPECT_TRUE(BackgroundService::instance().configReady());
    EXPECT_EQ(AppSetting::getUserIntConfig("valid_port", 0), 18090);
    EXPECT_EQ(AppSetting::getUserStringConfig("lastNotice", ""), QStringLiteral("Welcome to the local run"));
    EXPECT_FALSE(AppSetting::getUserStringConfig("session_token", "0").isEmpty());
}

TEST_F(AccountTest, StartWithARestoredSessionRefreshesTheAccountFirst)
{
    const QString id = backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    {
        // An earlier run signed in and kept its session.
        SupabaseClient earlier(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), SupabaseClientOptions{}, nullptr);
        testenv::await(earlier.signInWithPassword("user@example.test", "secret-1"));
    }
    backend.clearCalls();
    initializeAppAfterFirstFrame();
    ASSERT_TRUE(testenv::waitUntil([&] { return hasStartEvent(backend.loggedEvents()); }, 8000));
    EXPECT_TRUE(AuthService::instance().isAuthenticated());
    const auto status = backend.calls("user_can_useapi");
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status[0].params.value("p_user_id").toString(), id);
    EXPECT_TRUE(backend.calls("record_device_access").isEmpty());
    EXPECT_EQ(backend.loggedEvents().at(0).toObject().value("user_id").toString(), id);
    testenv::spin(1300);   // a fixed quiet window, past the time an anonymous refresh would come
    EXPECT_EQ(backend.calls("user_can_useapi").size(), 1);   // no anonymous refresh follows
}

TEST_F(AccountTest, StartOfTheQuorvixProgramWithoutASession)
{
    const QString program = testenv::binDir() + QStringLiteral("/Quorvix");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "Quorvix is not built: " << program.toStdString();
    StartupConfigService config;
    setEndpoint("defaultConfigBaseUrl", config.server.baseUrl());

    // The program's own private home, so its preferences can be read afterwards.
    const QString home = testenv::testRoot() + QStringLiteral("/quorvix-home");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"", "/.config", "/.local/share", "/.cache", "/runtime", "/tmp", "/system"})
        QDir().mkpath(home + sub);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("TMPDIR", home + "/tmp");
    env.insert("QUORVIX_SYSTEM_ROOT", home + "/system");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A program that never reports its first frame cannot run the after-first-frame work.
    {
        QProcess probe;
        QProcessEnvironment probeEnv = env;
        probeEnv.insert("QUORVIX_EXIT_AFTER_FIRST_FRAME", "1");
        probe.setProcessEnvironment(probeEnv);
        probe.start(program, {});
        ASSERT_TRUE(probe.waitForStarted(5000));
        const bool firstFrame = probe.waitForFinished(10000);
        if (!firstFrame) {
            probe.kill();
            probe.waitForFinished(5000);
        }
        ASSERT_TRUE(firstFrame) << "Quorvix did not report its first frame within 10 s offscreen";
        backend.clearCalls();
        QDir(home + "/.config").removeRecursively();
        QDir().mkpath(home + "/.config");
    }

    QProcess quorvix;
    quorvix.setProcessEnvironment(env);
    quorvix.setProcessChannelMode(QProcess::MergedChannels);
    quorvix.start(program, {});
    ASSERT_TRUE(quorvix.waitForStarted(5000));
    expectAnonymousStart(backend);

    const QString prefsPath = home + QStringLiteral("/.config/Quorvix/preferences.json");
    const auto configured = [&] {
        QFile file(prefsPath);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return QJsonDocument::fromJson(file.readAll()).object().value("valid_port").toString() == QLatin1String("18090");
    };
    EXPECT_TRUE(testenv::waitUntil(configured, 8000)) << "the configuration document was not applied";

    quorvix.terminate();
    if (!quorvix.waitForFinished(5000)) {
        quorvix.kill();
        quorvix.waitForFinished(5000);
    }
    if (HasFailure())
        std::fprintf(stderr, "%s\n", quorvix.readAll().constData());
}
