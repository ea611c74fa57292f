#include "host/app_delegate.h"

#include "engine/app_host.h"
#include "engine/binary_messenger.h"
#include "host/log_categories.h"
#include "host/zintra_proxy_plugin.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDebug>
#include <QTimer>
#include <QMainWindow>
#include <QWidget>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalWriteFd = -1;

void signalHandler(int signo)
{
    const char byte = char(signo);
    if (g_signalWriteFd >= 0)
        [[maybe_unused]] auto n = ::write(g_signalWriteFd, &byte, 1);
}
} // namespace

AppDelegate::AppDelegate()
{
    QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    // Before the window exists: Wayland's app id and the task bar's match to the
    // desktop entry and its icon come from it.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_signalFds) == 0) {
        ::fcntl(m_signalFds[0], F_SETFL, O_NONBLOCK);
        ::fcntl(m_signalFds[1], F_SETFL, O_NONBLOCK);
        g_signalWriteFd = m_signalFds[1];
        m_notifier = std::make_unique<QSocketNotifier>(m_signalFds[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &AppDelegate::onSignal);
        struct sigaction action = {};
        action.sa_handler = signalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
}

AppDelegate::~AppDelegate()
{
    g_signalWriteFd = -1;
    m_notifier.reset();
    for (int fd : m_signalFds)
        if (fd >= 0)
            ::close(fd);
}

void AppDelegate::onSignal()
{
    char buf[16];
    while (::read(m_signalFds[0], buf, sizeof buf) > 0) {
    }
    qCInfo(lcHost).noquote() << "termination requested";
    // Closing the windows ends the program as a user's close would: the app stops
    // the proxy first and the main window then ends the event loop. Should the
    // close never get through, the loop ends anyway a little after the app's own
    // bound on that stop. closeAllWindows() passes over a window hidden in the
    // tray, so the main window is closed by name.
    QApplication::closeAllWindows();
    if (QWidget *window = engine::AppHost::instance().window(); window && !window->isVisible())
        window->close();
    QTimer::singleShot(kSignalQuitBoundMs, qApp, [] { QApplication::quit(); });
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::detached);
    auto &messenger = engine::BinaryMessenger::instance();
    messenger.runOnPlatformThreadBlocking([] { ZintraProxyPlugin::doCheckResetProxyConfig(); });
    messenger.shutdown();
}
