// Screenshots of every screen and dialog (light and dark, at the default size
// and in the narrow drawer layout) and of the acceleration page connected, with
// the real host and the stand-in. Runs only when QUORVIX_SHOT_DIR names the
// folder for the PNG files; take them under Xvfb (scripts/screenshots does):
//   QUORVIX_SHOT_DIR=docs/screenshots QT_QPA_PLATFORM=xcb xvfb-run -a test_screens_host --gtest_filter='Screenshots.*'
#include "controllers/theme_controller.h"
#include "dialogs/login_dialog.h"
#include "engine/dialogs.h"
#include "real_host_fixture.h"
#include "dialog_walk.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

void save(const QString &name)
{
    // Fixed: lets animations reach a resting frame (they tell no common end) and the last layouts settle.
    testenv::spin(900);
    const QString path = qEnvironmentVariable("QUORVIX_SHOT_DIR") + "/" + name + ".png";
    EXPECT_TRUE(screens::window()->grab().save(path)) << path.toStdString();
}

void setDark(bool dark)
{
    auto *theme = engine::find<ThemeController>();
    if (theme->isDarkMode.value() != dark)
        testenv::await(theme->toggleTheme());
}

} // namespace

TEST(Screenshots, AccelerationPageConnected)
{
    if (qEnvironmentVariableIsEmpty("QUORVIX_SHOT_DIR"))
        GTEST_SKIP() << "set QUORVIX_SHOT_DIR to take the screenshots";
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ASSERT_NE(world.showPanel(), nullptr);
    for (const bool dark : {false, true}) {
        setDark(dark);
        // A theme change builds the page on screen anew, in its colours.
        testenv::drainEvents();
        ControlPanelPage *panel = world.page->findChild<ControlPanelPage *>();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->loaded(); }, 10000));
        QWidget *button = screens::find("statusButton");
        const QString mode = dark ? "dark" : "light";
        ASSERT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
        screens::click(button);
        ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::connected, 15000));
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->proxyIpInfo() == realhost::kExitInfo; }, 10000));
        testenv::spin(1200); // fixed: long enough for a speed reading
        save("acceleration_connected_" + mode);
        screens::click(button);
        ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::disconnected, 5000));
        testenv::spin(300);   // fixed: the disconnect's animation runs out; the page tells no end of it
    }
    setDark(false);
}

// After the connected shots: one world at a time owns the helper stand-in.
TEST(Screenshots, EveryScreenLightAndDarkDefaultAndNarrow)
{
    if (qEnvironmentVariableIsEmpty("QUORVIX_SHOT_DIR"))
        GTEST_SKIP() << "set QUORVIX_SHOT_DIR to take the screenshots";
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ASSERT_NE(world.showPanel(), nullptr);
    for (const QSize size : {QSize(1000, 760), QSize(480, 760)}) {
        ASSERT_TRUE(walk::resize(size)) << size.width();
        for (const bool dark : {false, true}) {
            walk::setDark(dark);
            walk::settle();
            const QString suffix = QString::fromLatin1(dark ? "_dark" : "_light") + (size.width() < 600 ? "_narrow" : "");
            walk::everyScreenAndDialog(world, [&](const QString &name) {
                const QString path = qEnvironmentVariable("QUORVIX_SHOT_DIR") + "/" + name + suffix + ".png";
                EXPECT_TRUE(walk::window()->grab().save(path)) << path.toStdString();
            });
        }
    }
    walk::setDark(false);
}
