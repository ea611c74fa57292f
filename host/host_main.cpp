#include "host/host_main.h"

#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/single_instance.h"

#include "engine/app_host.h"
#include "engine/startup_warmup.h"

#include <QApplication>
#include <csignal>
#include <cstdlib>

int runHost()
{
    QApplication::setApplicationName(QStringLiteral("Quorvix"));
    // Before anything of the profile is read: a second copy only brings the first forward.
    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Role::first:
        break;
    case SingleInstance::Role::shownOther:
        return 0;
    case SingleInstance::Role::unanswered:
        return 1;
    }
    engine::StartupWarmUp warmUp;
    AppDelegate delegate;
    int status = 0;
    {
        MainWindow window;
        if (!window.appLoaded()) {
            warmUp.wait();
            return 1;
        }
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
    warmUp.wait();
    return status;
}
