// The app's start-up in this process, with a recording handler standing in for the host.
#include "controllers/theme_controller.h"
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/preferences.h"
#include "engine/registry.h"
#include "main.h"
#include "services/app_lifecycle_service.h"
#include "services/auth_service.h"
#include "services/update_service.h"
#include "engine/theme.h"
#include "services/proxy_service.h"
#include "support/fake_host.h"
#include "support/unreadable_preferences.h"
#include "support/test_env.h"
#include "utils/appsetting.h"

#include <QChildEvent>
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

namespace {

// What start-up had done when each observable step happened.
struct StartTrace {
    QStringList steps;
    QStringList registered;   // per step: the services in the registry then, e.g. "T Th L U"
    QStringList accountWork;  // per step: whether the backend client was set up then

    void record(const QString &step)
    {
        QStringList present;
        if (auto *translations = engine::find<TranslationController>())
            present << QStringLiteral("T:") + translations->currentLocale.value();
        if (engine::find<ThemeController>())
            present << QStringLiteral("Th");
        if (engine::find<AppLifecycleService>())
            present << QStringLiteral("L");
        if (engine::find<UpdateService>())
            present << QStringLiteral("U");
        steps << step;
        registered << present.join(QLatin1Char(' '));
        accountWork << (AuthService::instance().isInitialized() ? QStringLiteral("yes") : QStringLiteral("no"));
    }
};

StartTrace *g_trace = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void traceMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_trace && QLatin1String(context.category) == QLatin1String("quorvix.settings")
        && message.startsWith(QLatin1String("preference store cleared")))
        g_trace->record(QStringLiteral("preferences cleared"));
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The window's title and its root, as they arrive.
class WindowSteps : public QObject {
public:
    explicit WindowSteps(StartTrace &trace) : m_trace(trace) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QMainWindow *>(watched);
        if (window && event->type() == QEvent::WindowTitleChange && window->windowTitle() == QLatin1String("Quorvix"))
            m_trace.record(QStringLiteral("window titled"));
        if (window && event->type() == QEvent::ChildAdded) {
            QObject *child = static_cast<QChildEvent *>(event)->child();
            if (child->objectName() == QLatin1String("MyApp") && child->findChild<QWidget *>(QStringLiteral("HomePage")))
                m_trace.record(QStringLiteral("root with home page"));
        }
        return false;
    }

private:
    StartTrace &m_trace;
};

} // namespace

TEST(StartUp, RunsItsStepsInOrderAndTheAccountWorkOnlyAfterTheFirstFrame)
{
    // A store that cannot be read, so that its check leaves a trace.
    ASSERT_TRUE(testenv::writeUnreadablePreferences("not json"));

    testenv::FakeHost host;
    StartTrace trace;
    g_trace = &trace;
    g_previousHandler = qInstallMessageHandler(traceMessages);
    WindowSteps windowSteps(trace);
    QMainWindow *window = engine::AppHost::instance().window();
    window->installEventFilter(&windowSteps);
    QMetaObject::Connection themed = QObject::connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged,
                                                      [&trace] { trace.record(QStringLiteral("theme applied")); });
    testenv::await(appMain());
    QObject::disconnect(themed);
    qInstallMessageHandler(g_previousHandler);
    g_trace = nullptr;

    EXPECT_EQ(trace.steps, (QStringList{"preferences cleared", "theme applied", "window titled", "root with home page"}));
    // Translations are loaded before they are registered, the theme after them,
    // the life cycle and update services after the theme, all before the window.
    EXPECT_EQ(trace.registered, (QStringList{"", "T:en_US Th", "T:en_US Th L U", "T:en_US Th L U"}));
    EXPECT_EQ(trace.accountWork, (QStringList{"no", "no", "no", "no"}));
    // The store was read again and cleared before the locale was chosen and kept.
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "en_US");

    ASSERT_TRUE(testenv::waitUntil([] { return engine::AppHost::instance().firstFrameDrawn(); }));
    EXPECT_TRUE(testenv::waitUntil([] { return AuthService::instance().isInitialized(); }, 5000));
    window->removeEventFilter(&windowSteps);
    EXPECT_EQ(window->windowTitle(), "Quorvix");
    EXPECT_TRUE(window->isVisible());
    auto *title = window->findChild<QLabel *>("sidebarAppName");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Quorvix");
}

TEST(StartUp, CorruptedPreferencesAreClearedAndDefaultsApply)
{
    ASSERT_TRUE(testenv::writeUnreadablePreferences("\x01\x02 definitely not json"));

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
