// The window when the backend ends the session: the user is told once, with the
// way back in, the proxy stops and the tray says so, as after a sign-out.
#include "dialogs/login_dialog.h"
#include "engine/tray.h"
#include "engine/translations.h"
#include "engine/window_manager.h"
#include "fakes/local_backend.h"
#include "screens/home_page/home_page.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"

#include <QApplication>
#include <QPointer>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

int unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The labels of that name and text the window shows.
int shownCount(const QString &name, const QString &text)
{
    int n = 0;
    for (auto *label : engine::AppHost::instance().window()->findChildren<QLabel *>(name))
        if (label->isVisible() && label->text() == text)
            ++n;
    return n;
}

} // namespace

TEST(SessionEnded, TheUserIsToldOnceTheProxyStopsAndTheTraySaysSo)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    const QString email = QStringLiteral("ana@example.com");
    backend.addUser(email, QStringLiteral("secret-42"));
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    QApplication::setQuitOnLastWindowClosed(false);
    AppSetting::setUserIntConfig("valid_port", unusedPort());
    AppSetting::setUserBoolConfig("hide_on_tray", false);
    screens::setUpApp(backend.baseUrl());
    engine::WindowManager::instance().ensureInitialized();
    QPointer<HomePage> home = new HomePage;
    engine::AppHost::instance().runApp(home);
    screens::window();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getOldUserStatus") == 1; }));

    testenv::await(AuthService::instance().signInWithPassword(email, QStringLiteral("secret-42")));
    ASSERT_TRUE(AuthService::instance().isAuthenticated());
    testenv::await(SystemTrayService::instance().initialize());
    ASSERT_TRUE(engine::Tray::instance().clickMenuItem("toggle_proxy"));
    ASSERT_TRUE(testenv::waitUntil([] { return ProxyService::instance().isRunning(); }, 15000));
    const int stopsBefore = host.count("stopProxy");

    // Revoked while the app runs; two calls find it out.
    ASSERT_EQ(backend.revokeSessions(email), 1);
    auto first = AuthService::instance().userCanUseApiHttp();
    auto second = AuthService::instance().userCanUseApiHttp();
    testenv::await(std::move(first));
    testenv::await(std::move(second));
    const QString title = engine::tr("auth.session_ended.title");
    ASSERT_TRUE(testenv::waitUntil([&] { return shownCount("simpleDialogTitle", title) == 1; }, 10000));
    EXPECT_EQ(shownCount("simpleDialogText", engine::tr("auth.session_ended.message")), 1);
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
    ASSERT_TRUE(testenv::waitUntil([] { return !ProxyService::instance().isRunning(); }, 5000));
    EXPECT_GT(host.count("stopProxy"), stopsBefore);
    EXPECT_EQ(engine::Tray::instance().menuItems().value(2).label, engine::tr("system_tray.start_proxy"));
    EXPECT_EQ(engine::Tray::instance().iconPath(), "assets/icons/Icon-mac-tray-stop.png");
    // Said once, however many calls were refused.
    testenv::spin(500);
    EXPECT_EQ(shownCount("simpleDialogTitle", title), 1);

    // The way back in.
    screens::click(ui::dialogButton(engine::tr("auth.login.sign_in")));
    EXPECT_TRUE(testenv::waitUntil([] { return ui::visible("LoginDialog") != nullptr; }, 5000));
    EXPECT_EQ(shownCount("simpleDialogTitle", title), 0);
    for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
        delete b;
    delete home.data();
}
