// A session the backend ends is told to the user with what became of the proxy:
// in the window's dialog, and, while the window is hidden in the tray, by the
// desktop at once, the dialog waiting in the window until it is shown.
#include "account_fixture.h"

#include "controllers/translation_controller.h"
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

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTcpServer>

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

} // namespace

TEST_F(AccountTest, ASessionTheBackendEndsIsToldWithWhatBecameOfTheProxyAlsoWhileHiddenInTheTray)
{
    const QString email = QStringLiteral("ana@example.test");
    const QString password = QStringLiteral("secret-42");
    backend.addUser(email, password);
    auto translations = std::make_unique<TranslationController>();
    testenv::await(translations->initTranslations());
    engine::Registry::instance().put(std::move(translations));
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
