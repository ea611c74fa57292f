#pragma once
// Start-up work that does not need the UI thread: the font configuration and
// the font database. A thread does it while the application object and the
// window are built, so the first text finds it done. (The TLS library is not
// needed before the first frame: it loads with the system's roots, before the
// first HTTPS request.)
//
// beforeApplication() runs on a thread of its own while the application object
// is being built. The object itself is created right after the application
// object (the font database belongs to the platform integration, and Qt's plug-in
// lookup reads the library paths, that the application object sets up), and its
// workers are joined before that object goes.
#include <functional>
#include <thread>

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

    // Font work of the app's own (its icon font to map and index), which the
    // thread runs before it reads the font database, off the UI thread.
    // Added before the object is made: from the app library's preload.
    static void addFontWork(std::function<void()> work);

private:
    std::thread m_fonts;
};

} // namespace engine
