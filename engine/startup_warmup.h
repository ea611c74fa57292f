#pragma once
// Reading the system's font configuration takes several milliseconds at
// start-up and does not need the UI thread: a worker does it while the window is
// built, so the first text finds the font database ready.
//
// Create it right after the application object (the font database belongs to
// the platform integration that the application object sets up) and wait()
// before that object goes.
#include <thread>

namespace engine {

class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp &) = delete;
    StartupWarmUp &operator=(const StartupWarmUp &) = delete;

    void wait();

    // For a thread that runs while the application object is being built: the
    // font configuration's own set-up (reading its files and caches) and the TLS
    // library's (its configuration, random source and key decoders), which the
    // font database and the first certificate would otherwise start with on the
    // UI thread. Both libraries guard their set-up, so this needs nothing of Qt.
    static void beforeApplication();

private:
    std::thread m_fonts;
};

} // namespace engine
