// The home page: the legacy-account check through the host channel, and the
// window's close and minimise events, against a scripted host.
#include "dialogs/login_dialog.h"
#include "engine/tray.h"
#include "engine/url_launcher.h"
#include "engine/window_manager.h"
#include "screens/home_page/home_page.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/background_service.h"
#include "services/system_tray_service.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTcpServer>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The home page as the root object shows it, with its start-up tasks running.
HomePage *showHome(bool hideOnTray)
{
    QApplication::setQuitOnLastWindowClosed(false);
    AppSetting::setUserIntConfig("valid_port", freePort());
    AppSetting::setUserBoolConfig("hide_on_tray", hideOnTray);
    screens::setUpApp();
    engine::WindowManager::instance().ensureInitialized();
    auto *home = new HomePage;
    engine::AppHost::instance().runApp(home);
    screens::window();
    return home;
}

} // namespace

TEST(HomePage, ALegacyAccountIsMigratedOnceAndTheLoginDialogCannotBeTappedAway)
{
    struct Case {
        QVariantMap record;
        bool migrates;
    };
    const Case cases[] = {
        {{{"success", false}}, false},
        {{{"success", true}, {"email", "a@bc"}, {"toke", "t-4"}}, false},  // 4 characters
        {{{"success", true}, {"toke", "t-0"}}, false},
        {{{"success", true}, {"email", "a@b.c"}, {"toke", "legacy-token"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record.value("email").toString().toStdString());
        ScriptedHost host;
        host.answer("getOldUserStatus", c.record);
        host.answer("updateOldUser", QVariantMap{{"success", true}});
        HomePage *home = showHome(false);
        ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getOldUserStatus") == 1; }));
        if (!c.migrates) {
            testenv::spin(300);   // a fixed quiet window: a migration would start in it
            EXPECT_EQ(host.count("updateOldUser"), 0);
            EXPECT_EQ(screens::find("LoginDialog"), nullptr);
            EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_email"), "");
            delete home;
            continue;
        }
        ASSERT_TRUE(testenv::waitUntil([] { return screens::find("LoginDialog") != nullptr; }));
        EXPECT_EQ(host.count("updateOldUser"), 1);
        const QStringList calls = host.calls();
        EXPECT_LT(calls.indexOf("getOldUserStatus"), calls.indexOf("updateOldUser"));
        EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_email"), "a@b.c");
        EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_token"), "legacy-token");
        EXPECT_NE(AppSetting::getUserStringConfig("last_login_email", ""), "a@b.c"); // stored enciphered
        ASSERT_TRUE(testenv::waitUntil([] { return screens::find<QLineEdit>("loginEmail")->text() == "a@b.c"; }));

        QWidget *dialog = screens::find("LoginDialog");
        QWidget *barrier = engine::Dialogs::barrierOf(dialog);
        ASSERT_NE(barrier, nullptr);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(4, 4));
        testenv::spin(200);   // a fixed quiet window: a close would land in it
        EXPECT_TRUE(engine::Dialogs::isOpen(dialog));
        screens::click(screens::find("loginClose"));
        EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
    }
}

TEST(HomePage, ClosingStopsTheProxyUnlessItMayRunInTheBackground)
{
    for (const int canBackRunning : {0, 1}) {
        SCOPED_TRACE(canBackRunning);
        ScriptedHost host;
        QPointer<HomePage> home = showHome(false);
        AppSetting::setUserIntConfig("canBackRunning", canBackRunning);
        QPointer<QMainWindow> w = screens::window();
        ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getOldUserStatus") == 1; }));
        w->close();
        // The window goes once the stop is answered.
        ASSERT_TRUE(testenv::waitUntil([&] { return w.isNull() || !w->isVisible(); }));
        EXPECT_EQ(host.count("stopProxy"), canBackRunning == 0 ? 1 : 0);
        EXPECT_FALSE(engine::WindowManager::instance().isPreventClose());
        delete home.data(); // unless the closed window took it along
        // The window made on demand deletes itself later once closed: the next round
        // must not put its page into it.
        ASSERT_TRUE(testenv::waitUntil([&] { return w.isNull(); }));
    }
}

TEST(HomePage, ASecondCloseDuringTheStopNeitherStopsAgainNorClosesEarly)
{
    ScriptedHost host;
    std::atomic<bool> release{false};
    host.answer("stopProxy", [&](const QVariant &) {
        // Held on the host's thread until the test lets it go (bounded).
        for (int i = 0; i < 400 && !release; ++i)
            QThread::msleep(5);   // polls the test's release from the host's thread
        return QVariant(true);
    });
    QPointer<HomePage> home = showHome(false);
    AppSetting::setUserIntConfig("canBackRunning", 0);
    QPointer<QMainWindow> w = screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getOldUserStatus") == 1; }));
    w->close();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("stopProxy") == 1; }));
    w->close();
    testenv::spin(100);   // a fixed quiet window: a second stop or a close would land in it
    EXPECT_TRUE(w->isVisible()); // still waiting for the stop
    EXPECT_EQ(host.count("stopProxy"), 1);
    release = true;
    ASSERT_TRUE(testenv::waitUntil([&] { return w.isNull() || !w->isVisible(); }));
    EXPECT_EQ(host.count("stopProxy"), 1);
    EXPECT_FALSE(engine::WindowManager::instance().isPreventClose());
    delete home.data(); // unless the closed window took it along
    ASSERT_TRUE(testenv::waitUntil([&] { return w.isNull(); }));
}

// The window minimised as the window manager does it: a state change of the shown window.
void minimise(QMainWindow *w) { w->setWindowState(w->windowState() | Qt::WindowMinimized); }

// A desktop with or without a system tray, for one test.
struct TrayAvailable {
    explicit TrayAvailable(bool available) { HomePage::setSystemTrayCheck([available] { return available; }); }
    ~TrayAvailable() { HomePage::setSystemTrayCheck(nullptr); }
};

TEST(HomePage, MinimisingWithHideOnTrayHidesTheWindowAndTheDockIcon)
{
    TrayAvailable tray(true);
    ScriptedHost host;
    HomePage *home = showHome(true);
    QMainWindow *w = screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return home->hideOnTray() && SystemTrayService::instance().initialized(); }));
    EXPECT_TRUE(engine::Tray::instance().isVisible());
    minimise(w);
    ASSERT_TRUE(testenv::waitUntil([&] { return !SystemTrayService::instance().dockIconShown(); }));
    EXPECT_EQ(host.count("hideDockIcon"), 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(engine::Tray::instance().isVisible());
}

// A panel that restarts or crashes takes our icon with it: the hidden window comes back.
TEST(HomePage, AWindowHiddenInTheTrayComesBackWhenTheTrayGoesAway)
{
    TrayAvailable tray(true);
    ScriptedHost host;
    HomePage *home = showHome(true);
    QMainWindow *w = screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return home->hideOnTray() && SystemTrayService::instance().initialized(); }));
    minimise(w);
    ASSERT_TRUE(testenv::waitUntil([&] { return !SystemTrayService::instance().dockIconShown() && !w->isVisible(); }));
    const int shownBefore = host.count("showDockIcon");

    HomePage::setSystemTrayCheck([] { return false; });
    engine::Tray::instance().emitIconLost();
    ASSERT_TRUE(testenv::waitUntil([&] { return w->isVisible() && SystemTrayService::instance().dockIconShown(); }));
    EXPECT_EQ(host.count("showDockIcon"), shownBefore + 1);
    EXPECT_FALSE(w->isMinimized());
    // Shown already, a loss changes nothing.
    engine::Tray::instance().emitIconLost();
    testenv::spin(100);   // a fixed quiet window: a second showing would land in it
    EXPECT_EQ(host.count("showDockIcon"), shownBefore + 1);
}

TEST(HomePage, MinimisingWithoutHideOnTrayIsAnOrdinaryMinimise)
{
    TrayAvailable tray(true);
    ScriptedHost host;
    HomePage *home = showHome(false);
    QMainWindow *w = screens::window();
    testenv::spin(200);   // a fixed quiet window: a tray would come up in it
    EXPECT_FALSE(home->hideOnTray());
    EXPECT_FALSE(engine::Tray::instance().isVisible());
    minimise(w);
    testenv::spin(200);   // a fixed quiet window: a hiding of the dock icon would land in it
    EXPECT_EQ(host.count("hideDockIcon"), 0);
    EXPECT_TRUE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
}

TEST(HomePage, WithoutASystemTrayMinimisingNeverHidesTheWindow)
{
    TrayAvailable tray(false);
    ScriptedHost host;
    HomePage *home = showHome(true);
    QMainWindow *w = screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return home->hideOnTray(); }));
    testenv::drainEvents();
    minimise(w);
    testenv::spin(200);   // a fixed quiet window: a hiding of the dock icon would land in it
    EXPECT_EQ(host.count("hideDockIcon"), 0);
    EXPECT_TRUE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
}

TEST(HomePage, TheHideOnTraySettingFollowsTypeOneEventsOnly)
{
    ScriptedHost host;
    HomePage *home = showHome(false);
    testenv::spin(200);   // a fixed quiet window: a tray would come up in it
    EXPECT_FALSE(SystemTrayService::instance().initialized());
    EXPECT_EQ(host.count("showDockIcon"), 0); // never shown, so nothing removed
    AppSetting::setUserBoolConfig("hide_on_tray", true);
    SystemTrayEventBus::notifyEvent(2);
    testenv::spin(300);   // a fixed quiet window: a tray would come up in it
    EXPECT_FALSE(engine::Tray::instance().isVisible());
    SystemTrayEventBus::notifyEvent(1);
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Tray::instance().isVisible(); }));
    AppSetting::setUserBoolConfig("hide_on_tray", false);
    SystemTrayEventBus::notifyEvent(1);
    ASSERT_TRUE(testenv::waitUntil([] { return !engine::Tray::instance().isVisible(); }));
    EXPECT_TRUE(screens::window()->isVisible());
    EXPECT_FALSE(home->hideOnTray());
}

TEST(HomePage, TheWrongBuildCheckFiresOnlyForAnIntelBuildTranslatedOnAppleSilicon)
{
    struct Case {
        QString arm64, translated; // what sysctl prints; empty: it failed
        bool warns;
    };
    const Case cases[] = {
        {"1", "1", true},
        {" 1\n", "1\n", true},  // surrounding white space is removed
        {"1", "0", false},      // the arm64 build on Apple silicon
        {"0", "1", false},      // an Intel Mac
        {"", "", false},        // sysctl missing, as on Linux
        {"1", "", false},
        {"11", "1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.arm64 + "/" + c.translated).toStdString());
        QStringList asked;
        const auto runner = [&](const QString &program, const QStringList &arguments) {
            asked.append(program + " " + arguments.join(' '));
            return arguments.last() == "hw.optional.arm64" ? c.arm64 : c.translated;
        };
        EXPECT_EQ(HomePage::isTranslatedIntelBuild(runner), c.warns);
        EXPECT_EQ(asked.value(0), "sysctl -n hw.optional.arm64");
    }
}

namespace {

// A configuration from an earlier run: the home page sizes the window within a second.
struct StoredConfiguration {
    StoredConfiguration() { AppSetting::setUserStringConfig("keyDefaultModels", "[]"); }
    ~StoredConfiguration()
    {
        AppSetting::removeUserConfig("keyDefaultModels");
        AppSetting::removeUserConfig("start_max_window");
        HomePage::setProgramRunner(nullptr);
        engine::UrlLauncher::setLaunchHook({});
    }
};

} // namespace

TEST(HomePage, TheWrongBuildDialogOffersTheDownloadPage)
{
    StoredConfiguration stored;
    HomePage::setProgramRunner([](const QString &, const QStringList &) { return QStringLiteral("1"); });
    QList<QUrl> opened;
    engine::UrlLauncher::setLaunchHook([&](const QUrl &url, engine::LaunchMode mode) {
        EXPECT_EQ(mode, engine::LaunchMode::externalBrowser);
        opened.append(url);
        return true;
    });
    ScriptedHost host;
    HomePage *home = showHome(false);
    ASSERT_TRUE(testenv::waitUntil([] { return screens::labelText("simpleDialogTitle") == "Wrong Version Detected"; }, 5000));
    EXPECT_TRUE(screens::labelText("simpleDialogText").contains("Intel (x86_64) version of Quorvix on an Apple Silicon Mac.\n\nYou must"));
    ASSERT_NE(ui::dialogButton("Later"), nullptr);
    screens::click(ui::dialogButton("Download Now"));
    ASSERT_TRUE(testenv::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_TRUE(opened.first().path().endsWith("/download")) << opened.first().toString().toStdString();
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
    engine::UrlLauncher::setLaunchHook({});
    delete home;
}

// First start offline: no configuration, nothing polls for one, and the one that
// comes later sizes the window as it arrives.
TEST(HomePage, AConfigurationThatArrivesLaterIsTakenAtOnce)
{
    StoredConfiguration stored;
    AppSetting::removeUserConfig("keyDefaultModels");
    AppSetting::setUserBoolConfig("start_max_window", true);
    ScriptedHost host;
    QMainWindow *w = screens::window();
    w->showNormal();
    HomePage *home = showHome(false);
    BackgroundService &background = BackgroundService::instance();
    ASSERT_TRUE(testenv::waitUntil([&] { return background.running(); }, 10000));
    ASSERT_FALSE(background.configReady());
    EXPECT_FALSE(w->isMaximized());
    ASSERT_TRUE(background.processConfig(nlohmann::json::parse(R"({"status": 1, "configs": [{"name": "keyDefaultModels", "value": "[]"}]})")));
    EXPECT_TRUE(w->isMaximized()) << "sized at the signal, not at a later poll";
    delete home;
    w->showNormal();
}

TEST(HomePage, OnceAConfigurationIsReadyTheWindowIsMaximisedOrCentred)
{
    for (const bool maximise : {true, false}) {
        SCOPED_TRACE(maximise);
        StoredConfiguration stored;
        AppSetting::setUserBoolConfig("start_max_window", maximise);
        ScriptedHost host;
        QMainWindow *w = screens::window();
        w->showNormal();
        w->resize(700, 500);
        w->move(0, 0);
        HomePage *home = showHome(false);
        w->resize(700, 500); // showHome sizes the window; the page sizes it again
        const QRect screen = w->screen()->availableGeometry();
        if (maximise) {
            EXPECT_TRUE(testenv::waitUntil([&] { return w->isMaximized(); }, 5000));
        } else {
            EXPECT_TRUE(testenv::waitUntil([&] { return (w->frameGeometry().center() - screen.center()).manhattanLength() <= 2; }, 5000))
                << w->frameGeometry().center().x() << "," << w->frameGeometry().center().y();
            EXPECT_FALSE(w->isMaximized());
        }
        delete home;
        w->showNormal();
    }
}
