#pragma once
// The application's life: the program ends when its last window closes, and
// SIGTERM and SIGINT end it the same orderly way, so the termination hook runs
// at logout and shutdown too.
#include <QObject>
#include <QSocketNotifier>
#include <memory>

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // How long a termination signal waits for the orderly close before it ends the loop.
    static constexpr int kSignalQuitBoundMs = 6000;
    // The id of the desktop entry that packaging/ installs.
    static constexpr const char *kDesktopFileName = "net.quorvix.Quorvix";
    static bool applicationSupportsSecureRestorableState() { return true; }
    // Runs once, after the event loop has ended.
    void applicationWillTerminate();

private:
    void onSignal();

    int m_signalFds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_terminated = false;
};
