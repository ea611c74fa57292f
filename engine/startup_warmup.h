#pragma once
// Start-up work that does not need the UI thread: the font configuration and
// the font database, and the app's own early steps. A thread does it while the
// application object and the window are built, so the first text finds it
// done. (The TLS library is not needed before the first frame: it loads with
// the system's roots, before the first HTTPS request.)
//
// beforeApplication() runs on a thread of its own while the application object
// is being built. The object itself is created right after the application
// object (the font database belongs to the platform integration, and Qt's plug-in
// lookup reads the library paths, that the application object sets up), and its
// workers are joined before that object goes.
#include "engine/side_thread.h"

#include <functional>

namespace engine {

class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp &) = delete;
    StartupWarmUp &operator=(const StartupWarmUp &) = delete;

    void wait();

    // The font configuration's own set-up (reading its files and caches). The
    // library guards it, and this needs nothing of Qt.
    static void beforeApplication();

    // Work of the app's own that needs the application object but not the UI
    // thread (its icon font to map and index, its first pictures to decode), run
    // in the order added, before the font database is read. Added before the
    // object is made: from the app library's preload.
    static void addWork(std::function<void()> work);

private:
    SideThread m_fonts;
};

} // namespace engine
