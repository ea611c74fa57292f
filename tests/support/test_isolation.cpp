#include "support/test_isolation.h"

#include "engine/app_host.h"
#include "engine/device_info.h"
#include "engine/instance_reset.h"
#include "engine/messages.h"
#include "engine/plugin_registry.h"
#include "engine/preferences.h"
#include "engine/registry.h"
#include "engine/translations.h"

#include <QApplication>
#include <QMainWindow>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace testenv {
namespace {

QString g_processRoot;
QString g_baseRoot;   // used outside tests: start-up and suite-wide set-up
QString g_testRoot;   // the running test's folder, empty between tests
int g_testCount = 0;
QHash<QByteArray, QByteArray> g_environment; // as it was before the running test

QHash<QByteArray, QByteArray> currentEnvironment()
{
    QHash<QByteArray, QByteArray> vars;
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            vars.insert(entry.left(eq), entry.mid(eq + 1));
    }
    return vars;
}

// Variables a test set (endpoints, a session bus, a locale) must not reach the next one.
void restoreEnvironment(const QHash<QByteArray, QByteArray> &saved)
{
    const QHash<QByteArray, QByteArray> now = currentEnvironment();
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (!saved.contains(it.key()))
            unsetenv(it.key().constData());
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        if (now.value(it.key()) != it.value() || !now.contains(it.key()))
            setenv(it.key().constData(), it.value().constData(), 1);
}

std::vector<std::function<void()>> &resetHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

void pointEnvironmentAt(const QString &root)
{
    const auto sub = [&root](const char *name) {
        const QString path = root + "/" + name;
        QDir().mkpath(path);
        return path.toLocal8Bit();
    };
    setenv("HOME", sub("home").constData(), 1);
    setenv("XDG_CONFIG_HOME", sub("home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", sub("home/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", sub("home/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", sub("runtime").constData(), 1);
    setenv("TMPDIR", sub("tmp").constData(), 1);
    setenv("QUORVIX_SYSTEM_ROOT", sub("system").constData(), 1);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The store loads from the new folder at its next use.
    engine::Preferences::instance().setFilePath(QString());
}

// Runs queued work and deletions so that nothing of the finished test fires later.
void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void closeLeftoverWindows()
{
    engine::Messages::clearAll();
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Windows a test opened and did not close (dialogs, toasts, screens shown
    // from a singleton) would answer the next test's lookups.
    const QWidgetList windows = QApplication::topLevelWidgets();
    QList<QPointer<QWidget>> open;
    for (QWidget *w : windows)
        if (w->isVisible())
            open.append(w);
    for (const QPointer<QWidget> &w : open)
        if (w)
            w->close();
    for (const QPointer<QWidget> &w : open)
        if (w && !w->parentWidget())
            w->deleteLater();
}

} // namespace

void beginIsolatedTest(const QString &processRoot)
{
    if (g_processRoot.isEmpty()) {
        g_processRoot = processRoot;
        g_baseRoot = processRoot + "/base";
        pointEnvironmentAt(g_baseRoot);
        return;
    }
    g_environment = currentEnvironment();
    g_testRoot = QStringLiteral("%1/t%2").arg(g_processRoot).arg(++g_testCount);
    pointEnvironmentAt(g_testRoot);
}

void endIsolatedTest()
{
    closeLeftoverWindows();
    drainEvents();
    for (const auto &hook : resetHooks())
        hook();
    engine::Registry::instance().clear();
    engine::PluginRegistry::instance().clear();
    // The window of the app's screens, hidden or not, with every screen in it.
    if (engine::AppHost::instance().hasWindow())
        delete engine::AppHost::instance().window();
    engine::resetInstances();
    engine::Translations::clearTables();
    engine::Translations::setLocale(QStringLiteral("en"), QStringLiteral("US"));
    engine::Translations::setFallbackLocale(QStringLiteral("en"), QStringLiteral("US"));
    engine::DeviceInfo::setSystemGuidOverride(std::nullopt);
    engine::PackageInfo::setVersionOverride(std::nullopt);
    drainEvents();
    if (!g_testRoot.isEmpty()) {
        if (!getenv("QUORVIX_KEEP_TEST_DIR"))
            QDir(g_testRoot).removeRecursively();
        g_testRoot.clear();
    }
    if (!g_environment.isEmpty()) {
        restoreEnvironment(g_environment);
        g_environment.clear();
    }
    if (!g_baseRoot.isEmpty())
        pointEnvironmentAt(g_baseRoot);
}

QString currentTestRoot() { return g_testRoot.isEmpty() ? g_baseRoot : g_testRoot; }

void addResetHook(std::function<void()> hook) { resetHooks().push_back(std::move(hook)); }

} // namespace testenv
