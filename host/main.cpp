// The Quorvix program: the application object, the main window with the App
// library in it, the event loop, and the orderly end.
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/single_instance.h"

#include "engine/allocator_policy.h"
#include "engine/app_host.h"
#include "engine/view_controller.h"

#include <QApplication>
#include <QDBusConnection>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <sys/resource.h>
#include <thread>

namespace {

// The soft limit on descriptors is 1,024 by default, far below the hard one:
// every server here caps its connections well within the hard limit, and no
// peer should take the process's last descriptors before those caps bite.
void raiseDescriptorLimit()
{
    rlimit files = {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace

int main(int argc, char **argv)
{
    raiseDescriptorLimit();
    engine::useAllocatorPolicy();
    // Building the application object mostly waits for the display server.
    // Meanwhile a worker connects the session bus, which the event loop's
    // accessibility bridge waits for (with no bus address, by forking a launcher:
    // best while the process is small), loads the App library and reads the font
    // configuration's files. Qt takes the first thread that asks for its thread
    // data as the main one: this one asks first.
    QThread::currentThread();
    std::thread early([] {
        QDBusConnection::sessionBus();
        engine::ViewController::preloadLibrary();
        FcInit();
    });
    QApplication app(argc, argv);
    early.join();
    QApplication::setApplicationName(QStringLiteral("Quorvix"));

    // Before anything of the profile is read: a second copy only brings the first forward.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Role::first:
        break;
    case SingleInstance::Role::shownOther:
        return 0;
    case SingleInstance::Role::unanswered:
        SingleInstance::reportUnanswered(SingleInstance::profileFolder());
        return 1;
    }
    AppDelegate delegate;
    int status = 0;
    {
        MainWindow window;
        if (!window.appLoaded())
            return 1;
        // For start-up timings: the process ends the moment the first frame is drawn,
        // so its run time is the time from start to first frame.
        // For memory readings, it stops itself there (SIGSTOP) and goes on when continued.
        if (qEnvironmentVariableIsSet("QUORVIX_EXIT_AFTER_FIRST_FRAME"))
            QObject::connect(&engine::AppHost::instance(), &engine::AppHost::firstFrame, &window, [] { std::_Exit(0); });
        else if (qEnvironmentVariableIsSet("QUORVIX_STOP_AT_FIRST_FRAME"))
            QObject::connect(&engine::AppHost::instance(), &engine::AppHost::firstFrame, &window, [] { std::raise(SIGSTOP); });
        status = QApplication::exec();
    }
    delegate.applicationWillTerminate();
    return status;
}
