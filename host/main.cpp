#include "host/app_delegate.h"
#include "host/main_window.h"

#include "engine/app_host.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvix"));
    AppDelegate delegate;
    int status = 0;
    {
        MainWindow window;
        if (!window.appLoaded())
            return 1;
        // For start-up timings: end the run as soon as the first frame is drawn.
        if (qEnvironmentVariableIsSet("QUORVIX_EXIT_AFTER_FIRST_FRAME"))
            QObject::connect(&engine::AppHost::instance(), &engine::AppHost::firstFrame, &window, [&window] { window.close(); });
        status = QApplication::exec();
    }
    delegate.applicationWillTerminate();
    return status;
}
