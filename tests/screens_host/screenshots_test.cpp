// Screenshots of the acceleration page (disconnected and connected, light and
// dark) and of the login dialog, with the real host and the stand-in. Runs only
// when QUORVIX_SHOT_DIR names the folder for the PNG files; take them under Xvfb:
//   QUORVIX_SHOT_DIR=docs/screenshots QT_QPA_PLATFORM=xcb xvfb-run -a test_screens_host --gtest_filter='Screenshots.*'
#include "controllers/theme_controller.h"
#include "dialogs/login_dialog.h"
#include "engine/dialogs.h"
#include "real_host_fixture.h"

#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

void save(const QString &name)
{
    // Let animations reach a resting frame and the last layouts settle.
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

TEST(Screenshots, AccelerationPageAndLoginDialog)
{
    if (qEnvironmentVariableIsEmpty("QUORVIX_SHOT_DIR"))
        GTEST_SKIP() << "set QUORVIX_SHOT_DIR to take the screenshots";
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ControlPanelPage *panel = world.showPanel();
    ASSERT_NE(panel, nullptr);
    QWidget *button = screens::find("statusButton");
    for (const bool dark : {false, true}) {
        setDark(dark);
        const QString mode = dark ? "dark" : "light";
        ASSERT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
        save("acceleration_disconnected_" + mode);
        screens::click(button);
        ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::connected, 15000));
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->proxyIpInfo() == realhost::kExitInfo; }, 10000));
        testenv::spin(1200); // a speed reading
        save("acceleration_connected_" + mode);
        screens::click(button);
        ASSERT_TRUE(realhost::World::waitForState(panel, ProxyConnectionState::disconnected, 5000));
        testenv::spin(300);
    }
    setDark(false);
    AppSetting::setUserEncStringConfig("last_login_email", "ana@example.com");
    auto shown = LoginDialog::showLoginDialog();
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find<QLineEdit>("loginEmail") != nullptr; }));
    save("login_dialog");
}
