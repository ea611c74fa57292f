#pragma once
// Embeds the app library in a host window: finds and loads the App shared
// library and runs its entry point once the host has registered its plug-ins.
#include "engine/export.h"
#include <QLibrary>
#include <QMainWindow>
#include <QString>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class ViewController {
public:
    // Loads App: $QUORVIX_APP_LIBRARY, else libApp.so beside the program.
    explicit ViewController(QMainWindow *window);

    // Loads the App library ahead of the view controller, from any thread and
    // before the application object exists, and runs its quorvix_app_preload
    // when it has one; the view controller then finds it loaded. A failure is
    // left for the view controller to report.
    static void preloadLibrary();
    static QString libraryPath();

    bool isLoaded() const { return m_entry != nullptr; }
    QString errorString() const { return m_error; }

    // Runs the app's entry point on the next turn of the event loop.
    void run();

private:
    QLibrary m_library;
    void (*m_entry)() = nullptr;
    QString m_error;
};

} // namespace engine

QUORVIX_ENGINE_API_END
