#pragma once
// Loading the TLS library and reading the system's font configuration cost about
// 15 ms of start-up, and neither needs the UI thread: workers do them while the
// window is built, so the first certificate and the first text find them ready.
//
// Create it right after the application object (plug-in lookup reads the
// application's library paths, which its construction sets up) and wait() before
// that object goes.
#include <thread>

namespace engine {

class StartupWarmUp {
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp &) = delete;
    StartupWarmUp &operator=(const StartupWarmUp &) = delete;

    void wait();

private:
    std::thread m_tls;
    std::thread m_fonts;
};

} // namespace engine
