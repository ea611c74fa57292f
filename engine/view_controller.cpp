#include "engine/view_controller.h"

#include "engine/app_host.h"
#include "engine/install_layout.h"
#include "engine/log_categories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTimer>
#include <dlfcn.h>

namespace engine {

QString ViewController::libraryPath()
{
    const QString chosen = qEnvironmentVariable("QUORVIX_APP_LIBRARY");
    if (!chosen.isEmpty())
        return chosen;
    return programLibraryPath(QStringLiteral("libApp.so"));
}

void ViewController::preloadLibrary()
{
    // Never closed: the view controller's load keeps the library anyway, and
    // binding every symbol now spares the UI thread that work later.
    void *handle = dlopen(QFile::encodeName(libraryPath()).constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        return;
    if (auto preload = reinterpret_cast<void (*)()>(dlsym(handle, "quorvix_app_preload")))
        preload();
}

ViewController::ViewController(QMainWindow *window)
{
    AppHost::instance().setWindow(window);
    const QString path = libraryPath();
    m_library.setFileName(path);
    // The app's singletons live until the process ends: never unload their code.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
    if (!m_library.load()) {
        m_error = m_library.errorString();
        qCCritical(lcEngineView).noquote() << "cannot load the app library:" << m_error;
        return;
    }
    m_entry = reinterpret_cast<void (*)()>(m_library.resolve("quorvix_app_main"));
    if (!m_entry) {
        m_error = QStringLiteral("%1 has no entry point quorvix_app_main").arg(path);
        qCCritical(lcEngineView).noquote() << m_error;
    }
}

void ViewController::run()
{
    if (!m_entry)
        return;
    auto *entry = m_entry;
    QTimer::singleShot(0, qApp, [entry] { entry(); });
}

} // namespace engine
