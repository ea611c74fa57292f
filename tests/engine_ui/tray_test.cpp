#include "engine/tray.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

struct RecordingTrayListener : engine::TrayListener {
    QStringList events;
    void onTrayIconMouseDown(engine::TrayMouseButton b) override { events << (b == engine::TrayMouseButton::left ? "down:left" : "down:right"); }
    void onTrayIconMouseUp(engine::TrayMouseButton b) override { events << (b == engine::TrayMouseButton::left ? "up:left" : "up:right"); }
    void onTrayMenuItemClick(const engine::TrayMenuItem &item) override { events << "click:" + item.key; }
};

const QList<engine::TrayMenuItem> kMenu = {
    {"show", "normal", "Show"},
    {"", "separator", ""},
    {"toggle_proxy", "normal", "Start"},
    {"", "separator", ""},
    {"exit", "normal", "Exit"},
};

TEST(Tray, WithoutASystemTrayTheStateIsKept)
{
    auto &tray = engine::Tray::instance();
    EXPECT_FALSE(tray.hasSystemTray()); // offscreen has no tray
    // A missing asset changes nothing and is not fatal.
    EXPECT_FALSE(tray.setIcon("assets/icons/no-such-icon.png"));
    EXPECT_FALSE(tray.isVisible());

    tray.setContextMenu(kMenu);
    EXPECT_EQ(tray.menuItems(), kMenu);
    ASSERT_NE(tray.menu(), nullptr);
    const auto actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Start"));

    tray.popUpContextMenu();
    EXPECT_FALSE(tray.menu()->isVisible()) << "with no tray icon to open it from, no menu comes up";

    tray.destroy();
    EXPECT_FALSE(tray.isVisible());
    EXPECT_TRUE(tray.iconPath().isEmpty());
    EXPECT_TRUE(tray.menuItems().isEmpty());
    EXPECT_FALSE(tray.clickMenuItem("show"));
}

TEST(Tray, EventsReachTheListenerByKey)
{
    auto &tray = engine::Tray::instance();
    RecordingTrayListener listener;
    tray.addListener(&listener);
    tray.addListener(&listener); // once only
    tray.setContextMenu(kMenu);

    tray.emitMouseDown(engine::TrayMouseButton::left);
    tray.emitMouseUp(engine::TrayMouseButton::left);
    tray.emitMouseDown(engine::TrayMouseButton::right);
    EXPECT_TRUE(tray.clickMenuItem("toggle_proxy"));
    EXPECT_FALSE(tray.clickMenuItem("missing"));
    EXPECT_EQ(listener.events, QStringList({"down:left", "up:left", "down:right", "click:toggle_proxy"}));

    // A menu set whole replaces the old entries.
    tray.setContextMenu({{"exit", "normal", "Quit"}});
    EXPECT_FALSE(tray.clickMenuItem("toggle_proxy"));
    EXPECT_TRUE(tray.clickMenuItem("exit"));
    EXPECT_EQ(listener.events.last(), QStringLiteral("click:exit"));

    tray.removeListener(&listener);
    tray.clickMenuItem("exit");
    EXPECT_EQ(listener.events.size(), 5);
}

} // namespace
