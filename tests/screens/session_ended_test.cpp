// The window when the backend ends the session: the user is told once, with the
// way back in, the proxy stops and the tray says so, as after a sign-out.
#include "dialogs/login_dialog.h"
#include "engine/tray.h"
#include "engine/translations.h"
#include "engine/window_manager.h"
#include "fakes/local_backend.h"
#include "fakes/silent_server.h"
#include "screens/home_page/home_page.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScopeGuard>
#include <QPointer>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <optional>
#include <string>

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
    EXPECT_EQ(shownCount("simpleDialogText", engine::tr("auth.session_ended.message_proxy_stopped")), 1);
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
    ASSERT_TRUE(testenv::waitUntil([] { return !ProxyService::instance().isRunning(); }, 5000));
    EXPECT_GT(host.count("stopProxy"), stopsBefore);
    EXPECT_EQ(engine::Tray::instance().menuItems().value(2).label, engine::tr("system_tray.start_proxy"));
    EXPECT_EQ(engine::Tray::instance().iconPath(), "assets/icons/Icon-mac-tray-stop.png");
    // Said once, however many calls were refused.
    testenv::spin(500);   // a fixed quiet window: a second telling would land in it
    EXPECT_EQ(shownCount("simpleDialogTitle", title), 1);

    // The way back in.
    screens::click(ui::dialogButton(engine::tr("auth.login.sign_in")));
    EXPECT_TRUE(testenv::waitUntil([] { return ui::visible("LoginDialog") != nullptr; }, 5000));
    EXPECT_EQ(shownCount("simpleDialogTitle", title), 0);
    for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
        delete b;
    delete home.data();
}

namespace {

QCoro::Task<> openLogin(std::optional<bool> &out) { out = co_await LoginDialog::showLoginDialog(true); }

} // namespace

// A sign-in from the login dialog against a backend that takes the connection and
// never answers: it ends within its bound, says what failed, and the dialog is
// the user's again.
TEST(SessionEnded, ASignInAgainstAStalledBackendEndsWithinItsBoundAndTheDialogStaysUsable)
{
    fakes::SilentServer stalled;
    ASSERT_TRUE(stalled.listening());
    qputenv("QUORVIX_ENDPOINT_ACCOUNTCALLBOUNDMS", "1500");
    const auto restore = qScopeGuard([] { qunsetenv("QUORVIX_ENDPOINT_ACCOUNTCALLBOUNDMS"); });
    screens::setUpApp(stalled.url());
    screens::window();
    std::optional<bool> result;
    QCoro::Task<> running = openLogin(result);
    LoginDialog *dialog = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (dialog = screens::find<LoginDialog>("LoginDialog")) != nullptr; }, 3000));
    for (const char *field : {"loginEmail", "loginPassword"}) {
        auto *edit = screens::find<QLineEdit>(QString::fromLatin1(field));
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, field == std::string("loginEmail") ? QStringLiteral("ana@example.com") : QStringLiteral("secret-42"));
    }
    QElapsedTimer clock;
    clock.start();
    screens::click(screens::find("loginSubmit"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->isLoading(); }, 2000));
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->isLoading(); }, 8000));
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_LT(clock.elapsed(), 5000);
    const QString message = engine::tr(QStringLiteral("auth.errors.handshakeexception"));
    ASSERT_TRUE(testenv::waitUntil([&] {
        return screens::labelText("loginErrorText") == message || screens::labelText("loginFailureText") == message;
    }, 2000));
    if (auto *ok = ui::dialogButton(engine::tr("common.actions.ok")))
        screens::click(ok);
    // Still open, and the form takes the next attempt.
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }, 2000));
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
    EXPECT_TRUE(screens::find("loginSubmit")->isEnabled());
    EXPECT_TRUE(screens::find<QLineEdit>("loginPassword")->isEnabled());
    for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
        delete b;
    testenv::waitUntil([&] { return running.isReady(); }, 3000);
}
