#include "catalogue_test_support.h"

#include "dialogs/browser_profile_dialog.h"
#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/translations.h"
#include "support/test_env.h"
#include "screens/home_page/simple_dialog.h"
#include "utils/chromium_launch.h"
#include "widgets/card_style.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace catalogue_test;

namespace {

struct BrowserRun {
    qint64 pid = 0;
    QStringList args;
    QHash<QString, QString> env;
};

// The launcher's own texts, from its locale fragment.
void loadEnglishTexts()
{
    engine::TranslationTable table;
    const QJsonObject root = QJsonDocument::fromJson(readAll(testenv::sourceDir() + "/assets/locales/catalogue/en_US.json")).object();
    const QJsonObject group = root.value("chromium_launch").toObject();
    for (auto it = group.begin(); it != group.end(); ++it)
        table.insert("chromium_launch." + it.key(), it.value().toString());
    engine::Translations::addTables({{"en_US", table}});
    engine::Translations::setLocale("en", "US");
}

class ChromiumLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loadEnglishTexts();
        ChromiumLaunch::setPrompts(BrowserProfileDialog::prompts());
        records = testenv::testRoot() + "/browser-records";
        QDir(records).removeRecursively();
        QDir().mkpath(records);
        qputenv("FAKE_BROWSER_RECORD_DIR", records.toLocal8Bit());
        AppSetting::setUserStringConfig("chrome_path", testenv::sourceDir() + "/tests/catalogue/fake_browser/fake_browser.sh");
        for (const char *key : {"socksPort", "httpPort", "directPort", "chrome_webrtc_policy", "enable_proxy_lang", "useipgetlang"})
            AppSetting::removeUserConfig(key);
        QDir(chrome()).removeRecursively();
        // Dialogs sit over the app's window: the calling screen is shown inside it.
        QMainWindow *window = engine::AppHost::instance().window();
        window->resize(800, 600);
        window->show();
        screen.setParent(window);
        screen.resize(800, 600);
        screen.show();
    }
    void TearDown() override
    {
        const QList<BrowserRun> all = runs();
        for (const BrowserRun &run : all)
            ::kill(pid_t(run.pid), SIGTERM);
        // The launcher remembers each profile's browser: the next test finds them ended.
        EXPECT_TRUE(testenv::waitUntil([&] {
            return std::none_of(all.begin(), all.end(), [](const BrowserRun &run) { return ChromiumLaunch::_isPidRunning(run.pid); });
        }, 5000));
        engine::Dialogs::close(nullptr);
        ChromiumLaunch::setPrompts({});
    }

    static QString chrome() { return CommonUtil::getMydataDirectory() + "/chrome"; }

    QList<BrowserRun> runs() const
    {
        QList<BrowserRun> out;
        for (const QString &name : QDir(records).entryList({"*.args"}, QDir::Files)) {
            BrowserRun run;
            run.pid = name.section('.', 0, 0).toLongLong();
            for (const QByteArray &a : readAll(records + "/" + name).split('\0'))
                run.args << QString::fromUtf8(a);
            run.args.removeLast(); // after the final NUL
            for (const QByteArray &e : readAll(records + "/" + QString::number(run.pid) + ".env").split('\0')) {
                const auto eq = e.indexOf('=');
                if (eq > 0)
                    run.env.insert(QString::fromUtf8(e.left(eq)), QString::fromUtf8(e.mid(eq + 1)));
            }
            out.append(run);
        }
        return out;
    }

    BrowserRun waitForRun(int count = 1)
    {
        EXPECT_TRUE(testenv::waitUntil([&] { return runs().size() >= count; }, 5000));
        const auto all = runs();
        return all.isEmpty() ? BrowserRun{} : all.last();
    }

    void launch(const ServerRecord &server) { QCoro::waitFor(ChromiumLaunch::launch(&screen, server)); }

    static QJsonObject jsonFile(const QString &path) { return QJsonDocument::fromJson(readAll(path)).object(); }

    QString records;
    QWidget screen;
};

} // namespace

TEST_F(ChromiumLaunchTest, LaunchThroughTheProxyWithTheCountrysLocale)
{
    AppSetting::setUserIntConfig("socksPort", 1111);
    // A remote value stays one argument, whatever it holds.
    AppSetting::setUserStringConfig("chrome_webrtc_policy", "default; touch /tmp/x --no-sandbox");
    launch({{"id", "2001"}, {"flagImg", "gb"}});
    const BrowserRun run = waitForRun();
    const QString profile = chrome() + "/2001";
    EXPECT_EQ(run.args, (QStringList{"--user-data-dir=" + profile, "--proxy-server=socks5://127.0.0.1:1111",
                                     "--webrtc-ip-handling-policy=default; touch /tmp/x --no-sandbox", "--lang=en-GB",
                                     "--no-first-run", "--no-default-browser-check", "--start-maximized"}));
    EXPECT_EQ(run.env.value("TZ"), "Europe/London");
    EXPECT_EQ(run.env.value("LANG"), "en_GB.UTF-8");
    EXPECT_EQ(run.env.value("LC_ALL"), "en_GB.UTF-8");
    EXPECT_EQ(run.env.value("HOME"), qEnvironmentVariable("HOME"));

    EXPECT_EQ(readAll(profile + "/Quorvix_config.json"),
              "{\n  \"language\": \"en-GB\",\n  \"timezone\": \"Europe/London\",\n  \"country_code\": \"GB\"\n}");
    const QJsonObject intl = jsonFile(profile + "/Default/Preferences").value("intl").toObject();
    EXPECT_EQ(intl.value("accept_languages").toString(), "en-GB,en-US,en");
    EXPECT_EQ(intl.value("selected_languages").toString(), "en-GB");
    EXPECT_EQ(jsonFile(profile + "/Local State").value("intl").toObject().value("app_locale").toString(), "en-GB");
    EXPECT_EQ(ChromiumLaunch::profilePid(profile), run.pid);
}

TEST_F(ChromiumLaunchTest, SecondLaunchOfARunningProfileStartsNothing)
{
    const ServerRecord server{{"id", "7"}, {"flagImg", "jp"}};
    launch(server);
    const BrowserRun first = waitForRun();
    QCoro::waitFor(ChromiumLaunch::launchDirect(&screen));
    const qint64 direct = ChromiumLaunch::profilePid(chrome() + "/direct");
    ASSERT_GT(direct, 0);
    launch(server);
    QCoro::waitFor(ChromiumLaunch::launchDirect(&screen));
    // A browser started again would stand in its profile's place.
    EXPECT_EQ(ChromiumLaunch::profilePid(chrome() + "/7"), first.pid);
    EXPECT_EQ(ChromiumLaunch::profilePid(chrome() + "/direct"), direct);
    waitForRun(2);
    EXPECT_EQ(runs().size(), 2); // the server profile and the direct one, once each

    ::kill(pid_t(first.pid), SIGTERM);
    ASSERT_TRUE(testenv::waitUntil([&] { return !ChromiumLaunch::_isPidRunning(first.pid); }, 5000));
    launch(server);
    waitForRun(3);
    EXPECT_NE(ChromiumLaunch::profilePid(chrome() + "/7"), first.pid);
}

TEST_F(ChromiumLaunchTest, DirectAndWebProxyProfiles)
{
    AppSetting::setUserIntConfig("directPort", 3333);
    AppSetting::setUserIntConfig("httpPort", 4444);
    QCoro::waitFor(ChromiumLaunch::launchDirect(&screen));
    const BrowserRun direct = waitForRun(1);
    QCoro::waitFor(ChromiumLaunch::launchWebProxy(&screen));
    waitForRun(2);
    BrowserRun web;
    for (const auto &r : runs())
        if (r.pid != direct.pid)
            web = r;
    EXPECT_EQ(direct.args, (QStringList{"--user-data-dir=" + chrome() + "/direct", "--proxy-server=socks5://127.0.0.1:3333",
                                        "--no-first-run", "--no-default-browser-check", "--start-maximized"}));
    EXPECT_EQ(web.args, (QStringList{"--user-data-dir=" + chrome() + "/webproxy", "--proxy-server=http://127.0.0.1:4444",
                                     "--no-first-run", "--no-default-browser-check", "--start-maximized"}));
    const auto own = QProcessEnvironment::systemEnvironment();
    EXPECT_EQ(direct.env.value("LANG"), own.value("LANG"));
    EXPECT_EQ(direct.env.contains("TZ"), own.contains("TZ"));
    EXPECT_FALSE(QFile::exists(chrome() + "/direct/Quorvix_config.json"));
    EXPECT_FALSE(QFile::exists(chrome() + "/webproxy/Default/Preferences"));
}

TEST_F(ChromiumLaunchTest, ProfileFolderNames)
{
    struct Case { QVariant id; const char *folder; };
    const Case cases[] = {{"2001", "2001"}, {101005, "101005"}, {"a_b-C9", "a_b-C9"}, {"../../etc", "default"},
                          {"a/b", "default"}, {"", "default"}, {QVariant(), "default"}, {"x y", "default"}};
    for (const auto &c : cases) {
        ServerRecord server;
        if (c.id.isValid())
            server.insert("id", c.id);
        EXPECT_EQ(ChromiumLaunch::profileFolderFor(server), c.folder) << c.id.toString().toStdString();
    }
    launch({{"flagImg", "de"}});
    const BrowserRun run = waitForRun();
    EXPECT_EQ(run.args.first(), "--user-data-dir=" + chrome() + "/default");
    EXPECT_EQ(jsonFile(chrome() + "/default/Quorvix_config.json").value("country_code").toString(), "DE");
}

TEST_F(ChromiumLaunchTest, StoredConfigurationWinsOverANewFlag)
{
    launch({{"id", "9"}});
    const BrowserRun first = waitForRun();
    EXPECT_EQ(jsonFile(chrome() + "/9/Quorvix_config.json").value("country_code").toString(), "US");
    EXPECT_TRUE(first.args.contains("--lang=en-US"));
    ::kill(pid_t(first.pid), SIGTERM);
    ASSERT_TRUE(testenv::waitUntil([&] { return !ChromiumLaunch::_isPidRunning(first.pid); }, 5000));

    launch({{"id", "9"}, {"flagImg", "kr"}});
    const BrowserRun second = waitForRun(2);
    BrowserRun latest;
    for (const auto &r : runs())
        if (r.pid != first.pid)
            latest = r;
    EXPECT_TRUE(latest.args.contains("--lang=en-US"));
    EXPECT_EQ(latest.env.value("TZ"), "America/New_York");
}

TEST_F(ChromiumLaunchTest, LanguageOffClearsTheProfileLanguage)
{
    const QString profile = chrome() + "/5";
    writeAll(profile + "/Default/Preferences", "{\"homepage\":\"x\",\"intl\":{\"accept_languages\":\"fr\"}}");
    writeAll(profile + "/Local State", "{\"intl\":{\"app_locale\":\"fr\"},\"other\":1}");
    AppSetting::setUserBoolConfig("enable_proxy_lang", false);
    launch({{"id", "5"}, {"flagImg", "fr"}});
    const BrowserRun run = waitForRun();
    for (const QString &arg : run.args)
        EXPECT_FALSE(arg.startsWith("--lang=")) << arg.toStdString();
    const auto own = QProcessEnvironment::systemEnvironment();
    EXPECT_EQ(run.env.value("LANG"), own.value("LANG"));
    EXPECT_EQ(run.env.contains("TZ"), own.contains("TZ"));
    EXPECT_EQ(jsonFile(profile + "/Default/Preferences"), QJsonObject({{"homepage", "x"}}));
    EXPECT_EQ(jsonFile(profile + "/Local State"), QJsonObject({{"other", 1}}));
}

TEST_F(ChromiumLaunchTest, LanguageFilesKeepOtherMembers)
{
    const QString profile = chrome() + "/6";
    writeAll(profile + "/Default/Preferences", "{\"homepage\":\"x\",\"intl\":{\"old\":true}}");
    writeAll(profile + "/Local State", "{\"intl\":{\"keep\":\"me\",\"app_locale\":\"fr\"}}");
    launch({{"id", "6"}, {"flagImg", "hk"}});
    waitForRun();
    const QJsonObject prefs = jsonFile(profile + "/Default/Preferences");
    EXPECT_EQ(prefs.value("homepage").toString(), "x");
    EXPECT_EQ(prefs.value("intl").toObject(),
              QJsonObject({{"accept_languages", "zh-HK,zh,zh-CN,en-US,en"}, {"selected_languages", "zh-HK"}}));
    EXPECT_EQ(jsonFile(profile + "/Local State").value("intl").toObject(),
              QJsonObject({{"keep", "me"}, {"app_locale", "zh-HK"}}));
}

TEST_F(ChromiumLaunchTest, LocaleAndAcceptTables)
{
    struct Case { const char *flag, *language, *timezone, *code; };
    const Case cases[] = {{"gb", "en-GB", "Europe/London", "GB"}, {" us ", "en-US", "America/New_York", "US"},
                          {"xx", "en-US", "America/New_York", "XX"}, {"om", "ar-OM", "Asia/Muscat", "OM"},
                          {"MM", "my-MM", "Asia/Rangoon", "MM"}, {"", "en-US", "America/New_York", ""}};
    for (const auto &c : cases) {
        const QVariantMap m = ChromiumLaunch::_getLocaleFromFlag(c.flag);
        EXPECT_EQ(m.value("language").toString(), c.language) << c.flag;
        EXPECT_EQ(m.value("timezone").toString(), c.timezone) << c.flag;
        EXPECT_EQ(m.value("country_code").toString(), c.code) << c.flag;
    }
    const std::pair<const char *, const char *> accept[] = {
        {"en-US", "en-US,en"}, {"en-GB", "en-GB,en-US,en"}, {"zh-HK", "zh-HK,zh,zh-CN,en-US,en"},
        {"zh-CN", "zh-CN,zh,en-US,en"}, {"de-AT", "de-AT,de,en-US,en"}, {"zh-MO", "zh-MO,zh,zh-CN,en-US,en"}};
    for (const auto &[tag, list] : accept)
        EXPECT_EQ(ChromiumLaunch::_buildAcceptLanguages(tag), list) << tag;
}

TEST_F(ChromiumLaunchTest, ExitLookupWithoutProxyGivesTheFallback)
{
    AppSetting::setUserIntConfig("useipgetlang", 1);
    AppSetting::setUserIntConfig("socksPort", 1); // nothing listens there
    bool sawDialog = false;
    QString status;
    auto task = ChromiumLaunch::launch(&screen, {{"id", "11"}, {"flagImg", "jp"}});
    testenv::waitUntil([&] {
        for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == "initProfileStatus" && w->isVisible()) {
                sawDialog = true;
                status = static_cast<QLabel *>(w)->text();
            }
        return sawDialog;
    }, 5000);
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(status, engine::tr("chromium_launch.initializing"));
    const BrowserRun run = waitForRun();
    EXPECT_TRUE(run.args.contains("--lang=en-US"));
    EXPECT_EQ(readAll(chrome() + "/11/Quorvix_config.json"),
              "{\n  \"language\": \"en-US\",\n  \"timezone\": \"America/New_York\",\n  \"country_code\": \"\"\n}");
}

TEST_F(ChromiumLaunchTest, ExitLookupNeedsTheScreen)
{
    AppSetting::setUserIntConfig("useipgetlang", 1);
    screen.hide();
    launch({{"id", "12"}});
    testenv::spin(200);   // a fixed quiet window: a started browser would record its run in it
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_FALSE(QFile::exists(chrome() + "/12/Quorvix_config.json"));
}

TEST_F(ChromiumLaunchTest, BrowserLookup)
{
    const QByteArray oldPath = qgetenv("PATH");
    const QString bin = testenv::testRoot() + "/bin-with-chromium";
    QDir().mkpath(bin);
    QFile::link(testenv::sourceDir() + "/tests/catalogue/fake_browser/fake_browser.sh", bin + "/chromium-browser");
    qputenv("PATH", bin.toLocal8Bit());
    AppSetting::setUserStringConfig("chrome_path", "");
    EXPECT_EQ(ChromiumLaunch::findChrome(), bin + "/chromium-browser");
    AppSetting::setUserStringConfig("chrome_path", testenv::testRoot() + "/no-such-browser");
    EXPECT_EQ(ChromiumLaunch::findChrome(), bin + "/chromium-browser");

    qputenv("PATH", (testenv::testRoot() + "/empty-bin").toLocal8Bit());
    EXPECT_EQ(ChromiumLaunch::findChrome(), "");
    launch({{"id", "3"}});
    qputenv("PATH", oldPath);
    EXPECT_TRUE(runs().isEmpty());
    QLabel *title = nullptr;
    QPushButton *ok = nullptr;
    for (QWidget *w : QApplication::allWidgets()) {
        if (w->objectName() == "chromeNotFoundTitle")
            title = static_cast<QLabel *>(w);
        if (w->objectName() == "chromeNotFoundOk")
            ok = static_cast<QPushButton *>(w);
    }
    ASSERT_TRUE(title && ok);
    EXPECT_EQ(title->text(), engine::tr("chromium_launch.chrome_not_found"));
    const int before = engine::Dialogs::openCount();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(testenv::waitUntil([&] { return engine::Dialogs::openCount() == before - 1; }, 2000));
}

TEST_F(ChromiumLaunchTest, FailedStartShowsABottomMessage)
{
    const QString broken = testenv::testRoot() + "/broken-browser";
    writeAll(broken, "#!/nonexistent/interpreter\n");
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AppSetting::setUserStringConfig("chrome_path", broken);
    const qint64 before = ChromiumLaunch::profilePid(chrome() + "/webproxy");
    QCoro::waitFor(ChromiumLaunch::launchWebProxy(&screen));
    QLabel *text = nullptr;
    testenv::waitUntil([&] {
        for (QWidget *w : QApplication::allWidgets())
            if (w->objectName() == "bottomMessageText")
                text = static_cast<QLabel *>(w);
        return text != nullptr;
    }, 2000);
    ASSERT_TRUE(text);
    const QString expected = engine::tr("chromium_launch.launch_failed");
    EXPECT_TRUE(text->text().startsWith(expected.left(expected.indexOf("%s")))) << text->text().toStdString();
    EXPECT_FALSE(text->text().contains("%s"));
    EXPECT_EQ(ChromiumLaunch::profilePid(chrome() + "/webproxy"), before);
}

TEST_F(ChromiumLaunchTest, BrowserNotFoundIsTheUsualMessageAndEnterClosesIt)
{
    engine::AppHost::instance().window()->show();
    const int before = engine::Dialogs::openCount();
    BrowserProfileDialog::showChromeNotFound();
    auto *dialog = engine::AppHost::instance().window()->findChild<SimpleDialog *>("chromeNotFoundDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->styleSheet().contains("border-radius")) << dialog->styleSheet().toStdString();
    auto *ok = dialog->findChild<QPushButton *>("chromeNotFoundOk");
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->styleSheet(), CardStyle::primaryButtonStyle());
    QTest::keyClick(engine::Dialogs::barrierOf(dialog), Qt::Key_Return);
    EXPECT_TRUE(testenv::waitUntil([&] { return engine::Dialogs::openCount() == before; }, 2000));
}
