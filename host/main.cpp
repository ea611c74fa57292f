#include "host/app_delegate.h"
#include "host/main_window.h"

#include <QApplication>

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
        status = QApplication::exec();
    }
    delegate.applicationWillTerminate();
    return status;
}
