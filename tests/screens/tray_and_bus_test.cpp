// The tray menu and its event bus, and the desktop notifications, without a desktop tray or bus.
#include "controllers/translation_controller.h"
#include "engine/notifications.h"
#include "engine/registry.h"
#include "fakes/local_backend.h"
#include "engine/tray.h"
#include "engine/translations.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/notification_service.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

QString entry3() { return engine::Tray::instance().menuItems().value(2).label; }

} // namespace

TEST(SystemTrayEventBus, EachNotificationChangesTheValueAndKeepsItsType)
{
    QList<int> seen;
    QObject context;
    SystemTrayEventBus::eventType().listen(&context, [&](const int &v) { seen.append(v); });
    SystemTrayEventBus::notifyEvent(1);
    SystemTrayEventBus::notifyEvent(1);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(SystemTrayEventBus::typeOf(seen[0]), 1);
    EXPECT_EQ(seen[1] - seen[0], 1);
    for (int i = 0; i < 1000; ++i)
        SystemTrayEventBus::notifyEvent(1);
    EXPECT_EQ(SystemTrayEventBus::typeOf(SystemTrayEventBus::eventType().value()), 1);
    EXPECT_EQ(SystemTrayEventBus::eventType().value(), seen[1]); // 1000 later the low part has come round
}

TEST(SystemTrayService, BuildMenuBeforeInitializeChangesNothingAndInitializeTwiceBuildsOnce)
{
    screens::setUpApp();
    ScriptedHost host;
    SystemTrayService &tray = SystemTrayService::instance();
    tray.buildMenu();
    EXPECT_FALSE(engine::Tray::instance().isVisible());
    EXPECT_TRUE(engine::Tray::instance().menuItems().isEmpty());
    testenv::await(tray.initialize());
    testenv::await(tray.initialize());
    EXPECT_TRUE(engine::Tray::instance().hasListener(&tray));
    const auto items = engine::Tray::instance().menuItems();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].key, "show");
    EXPECT_TRUE(items[1].isSeparator());
    EXPECT_EQ(items[2].key, "toggle_proxy");
    EXPECT_EQ(items[2].label, engine::tr("system_tray.start_proxy"));
    EXPECT_EQ(items[4].key, "exit");
    EXPECT_EQ(engine::Tray::instance().iconPath(), "assets/icons/Icon-mac-tray-stop.png");
}

TEST(SystemTrayService, ToggleStartsAndStopsAndTheIconFollowsTheRunningState)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    SystemTrayService &tray = SystemTrayService::instance();
    testenv::await(tray.initialize());

    ASSERT_TRUE(engine::Tray::instance().clickMenuItem("toggle_proxy"));
    ASSERT_TRUE(testenv::waitUntil([] { return ProxyService::instance().isRunning(); }, 15000));
    EXPECT_EQ(engine::Tray::instance().iconPath(), "assets/icons/Icon-mac-tray.png");
    EXPECT_EQ(entry3(), engine::tr("system_tray.stop_proxy"));

    ASSERT_TRUE(engine::Tray::instance().clickMenuItem("toggle_proxy"));
    ASSERT_TRUE(testenv::waitUntil([] { return ProxyService::instance().phase() == ProxyStatus::Phase::disconnected; }, 5000));
    EXPECT_EQ(engine::Tray::instance().iconPath(), "assets/icons/Icon-mac-tray-stop.png");
    EXPECT_EQ(entry3(), engine::tr("system_tray.start_proxy"));
    EXPECT_EQ(host.count("startProxy"), 1);
    EXPECT_EQ(host.count("stopProxy"), 1);
}

TEST(SystemTrayService, MinimiseHidesTheDockIconAndRightClickBringsItBackFirst)
{
    screens::setUpApp();
    ScriptedHost host;
    screens::window();
    SystemTrayService &tray = SystemTrayService::instance();
    testenv::await(tray.initialize());
    testenv::await(tray.minimize());
    EXPECT_FALSE(tray.dockIconShown());
    EXPECT_FALSE(engine::AppHost::instance().window()->isVisible());
    engine::Tray::instance().emitMouseDown(engine::TrayMouseButton::right);
    ASSERT_TRUE(testenv::waitUntil([] { return engine::AppHost::instance().window()->isVisible(); }));
    EXPECT_TRUE(tray.dockIconShown());
    const QStringList calls = host.calls();
    EXPECT_LT(calls.indexOf("hideDockIcon"), calls.indexOf("showDockIcon"));
}

TEST(SystemTrayService, ExitStopsTheProxyEvenWhenStoppedAndClosesTheWindow)
{
    screens::setUpApp();
    ScriptedHost host;
    screens::window();
    testenv::await(SystemTrayService::instance().initialize());
    ASSERT_TRUE(engine::Tray::instance().clickMenuItem("exit"));
    ASSERT_TRUE(testenv::waitUntil([] { return !engine::AppHost::instance().window()->isVisible(); }));
    EXPECT_EQ(host.count("stopProxy"), 1);
}

TEST(SystemTrayService, ToggleWithoutAServerRecordStartsNothingButIsStillLogged)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    // No server anywhere in the catalogue: the current server's record comes back empty.
    for (const char *key : {"zorvsrvlists", "staticResidentialServers", "dynamicResidentialServersmust", "mobileServers"})
        AppSetting::setUserStringConfig(key, "");
    screens::setUpApp(backend.baseUrl());
    ScriptedHost host;
    SystemTrayService &tray = SystemTrayService::instance();
    testenv::await(tray.initialize());
    ASSERT_TRUE(testenv::await(ProxyService::instance().getCurrentServerConfig()).isEmpty());
    ASSERT_TRUE(engine::Tray::instance().clickMenuItem("toggle_proxy"));
    // Usage events go out in 5-second batches.
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (const QJsonValue &e : backend.loggedEvents())
            if (e.toObject().value("event_name").toString() == "trayToggle")
                return true;
        return false;
    }, 9000));
    EXPECT_EQ(host.count("startProxy"), 0);
    EXPECT_FALSE(ProxyService::instance().isRunning());
    EXPECT_EQ(entry3(), engine::tr("system_tray.start_proxy"));
    for (const char *key : {"zorvsrvlists", "staticResidentialServers", "dynamicResidentialServersmust", "mobileServers"})
        AppSetting::removeUserConfig(key);
}

TEST(SystemTrayService, ALanguageChangeRelabelsTheMenuAtItsNextRebuildOnly)
{
    screens::setUpApp();
    ScriptedHost host;
    SystemTrayService &tray = SystemTrayService::instance();
    testenv::await(tray.initialize());
    const QString englishShow = engine::Tray::instance().menuItems().value(0).label;
    const QString englishStart = entry3();
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    testenv::await(translations->changeLocale("zh_CN"));
    ASSERT_NE(engine::tr("system_tray.show"), englishShow) << "the Chinese table has its own text";
    EXPECT_EQ(engine::Tray::instance().menuItems().value(0).label, englishShow);
    EXPECT_EQ(entry3(), englishStart);

    // A stop rebuilds the menu, in the language of that moment.
    testenv::await(ProxyService::instance().stopProxy());
    EXPECT_EQ(engine::Tray::instance().menuItems().value(0).label, engine::tr("system_tray.show"));
    EXPECT_EQ(entry3(), engine::tr("system_tray.start_proxy"));
    EXPECT_EQ(engine::Tray::instance().menuItems().value(4).label, engine::tr("system_tray.exit"));
    testenv::await(translations->changeLocale("en_US"));
}

namespace {
class RecordingSink : public engine::NotificationSink {
public:
    bool requestPermissions(const engine::PermissionRequest &) override
    {
        ++asked;
        return granted;
    }
    bool post(const engine::PostedNotification &n) override
    {
        posted.append(n);
        return true;
    }
    int asked = 0;
    bool granted = true;
    QList<engine::PostedNotification> posted;
};
} // namespace

TEST(NotificationService, AsksNothingBeforeTheFirstPostThenPostsTheNotice)
{
    RecordingSink sink;
    engine::LocalNotifications::instance().setSink(&sink);
    EXPECT_FALSE(NotificationService::instance().initialized());
    EXPECT_EQ(sink.asked, 0);
    testenv::await(NotificationService::instance().showNotification("New servers are online", "notice", "Quorvix"));
    EXPECT_TRUE(NotificationService::instance().initialized());
    EXPECT_EQ(sink.asked, 1);
    ASSERT_EQ(sink.posted.size(), 1);
    EXPECT_EQ(sink.posted[0].payload, "notice");
    EXPECT_EQ(sink.posted[0].title, "Quorvix");
    EXPECT_EQ(sink.posted[0].body, "New servers are online");
    EXPECT_GE(sink.posted[0].id, 0);
    EXPECT_LE(sink.posted[0].id, 999);
    sink.granted = false;
    testenv::await(NotificationService::instance().showNotification("second", "notice", "Quorvix"));
    EXPECT_EQ(sink.asked, 2);
    engine::LocalNotifications::instance().setSink(nullptr);
}
