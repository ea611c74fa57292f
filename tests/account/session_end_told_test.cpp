// What the user is told of the account on screen. A session the backend ends is
// told with what became of the proxy: in the window's dialog, and, while the
// window is hidden in the tray, by the desktop at once, the dialog waiting in the
// window until it is shown. A sign-in that could not store the session token is
// a failure the login dialog shows.
#include "account_fixture.h"

#include "controllers/translation_controller.h"
#include "dialogs/login_dialog.h"
#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/notifications.h"
#include "engine/registry.h"
#include "engine/translations.h"
#include "engine/tray.h"
#include "engine/window_manager.h"
#include "screens/home_page/home_page.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"
#include "support/fake_host.h"
#include "support/ui.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTcpServer>
#include <QTest>

#include <optional>

using namespace accounttest;

namespace {

struct RecordedNotifications : engine::NotificationSink {
    bool post(const engine::PostedNotification &notification) override
    {
        posted.append(notification);
        return true;
    }
    QList<engine::PostedNotification> posted;
};

int unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The dialog texts of the window, shown or waiting in the hidden window.
QStringList dialogTexts()
{
    QStringList out;
    for (auto *label : engine::AppHost::instance().window()->findChildren<QLabel *>(QStringLiteral("simpleDialogText")))
        if (!label->isHidden() && engine::Dialogs::isOpen(label))
            out.append(label->text());
    return out;
}

void loadTranslations()
{
    auto translations = std::make_unique<TranslationController>();
    testenv::await(translations->initTranslations());
    engine::Registry::instance().put(std::move(translations));
}

QCoro::Task<> openLogin(std::optional<bool> &out) { out = co_await LoginDialog::showLoginDialog(true); }

} // namespace

TEST_F(AccountTest, ASessionTheBackendEndsIsToldWithWhatBecameOfTheProxyAlsoWhileHiddenInTheTray)
{
    const QString email = QStringLiteral("ana@example.test");
    const QString password = QStringLiteral("secret-42");
    backend.addUser(email, password);
    loadTranslations();
    const QString stoppedText = engine::tr(QStringLiteral("auth.session_ended.message_proxy_stopped"));
    const QString plainText = engine::tr(QStringLiteral("auth.session_ended.message"));
    ASSERT_NE(stoppedText, plainText);
    ASSERT_NE(stoppedText, QStringLiteral("auth.session_ended.message_proxy_stopped"));

    testenv::FakeHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    RecordedNotifications desktop;
    engine::LocalNotifications::instance().setSink(&desktop);
    QApplication::setQuitOnLastWindowClosed(false);
    AppSetting::setUserIntConfig("valid_port", unusedPort());
    AppSetting::setUserBoolConfig("hide_on_tray", false);
    initAuth();
    engine::WindowManager::instance().ensureInitialized();
    QPointer<HomePage> home = new HomePage;
    engine::AppHost::instance().runApp(home);
    QMainWindow *window = engine::AppHost::instance().window();
    window->resize(1000, 760);
    window->show();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getOldUserStatus") == 1; }));
    testenv::await(SystemTrayService::instance().initialize());

    struct Row {
        const char *what;
        bool proxyOn;
        bool hidden;
    };
    const QList<Row> rows{
        {"connected, hidden in the tray", true, true},
        {"not connected, the window shown", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        desktop.posted.clear();
        testenv::await(auth().signInWithPassword(email, password));
        ASSERT_TRUE(auth().isAuthenticated());
        const int stopsBefore = host.count("stopProxy");
        if (row.proxyOn) {
            ASSERT_TRUE(engine::Tray::instance().clickMenuItem("toggle_proxy"));
            ASSERT_TRUE(testenv::waitUntil([] { return ProxyService::instance().isRunning(); }, 15000));
        }
        if (row.hidden) {
            testenv::await(SystemTrayService::instance().minimize());
            ASSERT_FALSE(window->isVisible());
        }

        ASSERT_EQ(backend.revokeSessions(email), 1);
        testenv::await(auth().userCanUseApiHttp());
        const QString told = row.proxyOn ? stoppedText : plainText;
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }, 10000));
        EXPECT_FALSE(auth().isAuthenticated());
        EXPECT_EQ(dialogTexts(), QStringList{told});
        if (row.proxyOn) {
            EXPECT_FALSE(ProxyService::instance().mayBeRunning());
            EXPECT_GT(host.count("stopProxy"), stopsBefore);
        }
        if (row.hidden) {
            ASSERT_TRUE(testenv::waitUntil([&] { return !desktop.posted.isEmpty(); }, 5000));
            ASSERT_EQ(desktop.posted.size(), 1);
            EXPECT_EQ(desktop.posted[0].title, engine::tr(QStringLiteral("auth.session_ended.title")));
            EXPECT_EQ(desktop.posted[0].body, told);
            // The dialog waits in the hidden window, and is there once the tray shows it.
            EXPECT_EQ(ui::visible<QLabel>(QStringLiteral("simpleDialogText")), nullptr);
            ASSERT_TRUE(engine::Tray::instance().clickMenuItem("show"));
            ASSERT_TRUE(testenv::waitUntil([&] { return window->isVisible(); }, 5000));
        } else {
            testenv::spin(300);   // a fixed quiet window: a notification would land in it
            EXPECT_TRUE(desktop.posted.isEmpty());
        }
        QLabel *text = nullptr;
        ASSERT_TRUE(testenv::waitUntil([&] { return (text = ui::visible<QLabel>(QStringLiteral("simpleDialogText"))); }, 5000));
        EXPECT_EQ(text->text(), told);
        QAbstractButton *ok = ui::dialogButton(engine::tr(QStringLiteral("common.actions.ok")));
        ASSERT_NE(ok, nullptr);
        ok->click();
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }, 5000));
    }
    engine::LocalNotifications::instance().setSink(nullptr);
    delete home.data();
}

TEST_F(AccountTest, ASignInThatCouldNotStoreTheSessionTokenIsAFailureTheLoginDialogShows)
{
    const QString email = QStringLiteral("ana@example.test");
    const QString password = QStringLiteral("secret-42");
    const QString id = backend.addUser(email, password);
    backend.setProcedureReply(QStringLiteral("user_can_useapi"), 503, QJsonObject{{"code", "XX000"}, {"message", "busy"}});
    loadTranslations();
    initAuth();
    QMainWindow *window = engine::AppHost::instance().window();
    window->resize(1000, 760);
    window->show();
    std::optional<bool> result;
    QCoro::Task<> running = openLogin(result);
    LoginDialog *dialog = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (dialog = ui::visible<LoginDialog>(QStringLiteral("LoginDialog"))) != nullptr; }));
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("loginEmail")), email);
    QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("loginPassword")), password);
    auto *submit = dialog->findChild<QAbstractButton *>(QStringLiteral("loginSubmit"));
    ASSERT_NE(submit, nullptr);
    submit->click();
    ASSERT_TRUE(testenv::waitUntil([&] { return !backend.calls("user_can_useapi").isEmpty() && !dialog->isLoading(); }, 10000));
    const QString message = engine::tr(QStringLiteral("auth.errors.handshakeexception"));
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (const char *name : {"loginErrorText", "loginFailureText"})
            if (auto *label = ui::visible<QLabel>(QString::fromLatin1(name)); label && label->text() == message)
                return true;
        return false;
    }));
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(AppSetting::isConfigExist("session_token"));
    if (QAbstractButton *ok = ui::dialogButton(engine::tr(QStringLiteral("common.actions.ok"))))
        ok->click();

    // The backend mended, the next attempt signs in with the token stored.
    backend.clearProcedureReply(QStringLiteral("user_can_useapi"));
    ASSERT_TRUE(testenv::waitUntil([&] { return submit->isVisible() && submit->isEnabled(); }));
    submit->click();
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(AppSetting::getUserStringConfig("session_token", "0"),
              fakes::LocalBackend::sessionTokenFor(id, CommonUtil::getDeviceId()));
    EXPECT_TRUE(testenv::waitUntil([&] { return running.isReady(); }));
}
