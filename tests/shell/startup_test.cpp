// The app's start-up in this process, with a recording handler standing in for the host.
#include "controllers/theme_controller.h"
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/preferences.h"
#include "engine/registry.h"
#include "main.h"
#include "services/app_lifecycle_service.h"
#include "services/proxy_service.h"
#include "support/fake_host.h"
#include "support/test_env.h"
#include "utils/appsetting.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <gtest/gtest.h>

namespace {

void startApp()
{
    testenv::await(appMain());
    ASSERT_TRUE(testenv::waitUntil([] { return engine::AppHost::instance().firstFrameDrawn(); }));
}

} // namespace

TEST(StartUp, RunsInOrderAndShowsTheHomePageTitledQuorvix)
{
    testenv::FakeHost host;
    startApp();
    QMainWindow *window = engine::AppHost::instance().window();
    EXPECT_EQ(window->windowTitle(), "Quorvix");
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window->findChild<QWidget *>("HomePage"), nullptr);
    EXPECT_NE(engine::find<TranslationController>(), nullptr);
    EXPECT_NE(engine::find<AppLifecycleService>(), nullptr);
    EXPECT_NE(engine::find<ThemeController>(), nullptr);
    auto *title = window->findChild<QLabel *>("sidebarAppName");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Quorvix");
}

TEST(StartUp, CorruptedPreferencesAreClearedAndDefaultsApply)
{
    const QString path = engine::Preferences::instance().filePath();
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x01\x02 definitely not json");
    f.close();
    engine::Preferences::instance().setFilePath(path);

    testenv::FakeHost host;
    startApp();
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 2026), 2026);
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "en_US");
    EXPECT_NE(engine::find<TranslationController>(), nullptr);
}

TEST(AppLifecycle, DetachStopsTheProxyUnlessBackgroundRunningIsAllowed)
{
    struct Case {
        const char *canBackRunning;
        QStringList expected;
    };
    for (const Case &c : {Case{"0", {"checkResetProxyConfig", "stopProxy"}}, Case{"1", {}}, Case{"2", {}}}) {
        testenv::FakeHost host;
        AppSetting::setUserStringConfig("canBackRunning", c.canBackRunning);
        engine::AppHost::instance().setLifecycleState(engine::LifecycleState::resumed);
        engine::Registry::instance().put(std::make_unique<AppLifecycleService>(ProxyService::instance()));
        engine::AppHost::instance().setLifecycleState(engine::LifecycleState::paused);
        engine::AppHost::instance().setLifecycleState(engine::LifecycleState::detached);
        testenv::waitUntil([&] { return host.calls().size() >= c.expected.size(); }, 3000);
        testenv::spin(100);
        EXPECT_EQ(host.calls(), c.expected) << c.canBackRunning;
        engine::Registry::instance().remove<AppLifecycleService>();
    }
}

TEST(AppLifecycle, TheWindowGoingFirstEndsItsReports)
{
    // The filter sees the window's last events while it is destroyed, when it is
    // a QMainWindow no more (UBSan checks the service's view of it then).
    auto *window = new QMainWindow;
    window->setCentralWidget(new QLabel("content"));
    engine::AppHost::instance().setWindow(window);
    engine::Registry::instance().put(std::make_unique<AppLifecycleService>(ProxyService::instance()));
    window->show();
    // Shown: resumed, or inactive while no window of the process has the focus.
    EXPECT_NE(engine::AppHost::instance().lifecycleState(), engine::LifecycleState::hidden);
    delete window;
    EXPECT_FALSE(engine::AppHost::instance().hasWindow());
    engine::Registry::instance().remove<AppLifecycleService>();
}
