#include "host/main_window.h"

#include "engine/plugin_registry.h"
#include "host/app_delegate.h"
#include "host/zintra_proxy_plugin.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

MainWindow::MainWindow()
{
    // The initial frame a window resource would give: centred on the primary screen.
    resize(1100, 760);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    awakeFromNib();
}

MainWindow::~MainWindow() = default;

const QStringList &MainWindow::enginePluginNames()
{
    static const QStringList names = {
        QStringLiteral("DeepLinks"),     QStringLiteral("DeviceInfo"), QStringLiteral("FileDialog"),
        QStringLiteral("LocalNotifications"), QStringLiteral("PackageInfo"), QStringLiteral("ScreenInfo"),
        QStringLiteral("Sharing"),       QStringLiteral("Preferences"), QStringLiteral("Sqlite"),
        QStringLiteral("TrayIcon"),      QStringLiteral("UrlOpener"),  QStringLiteral("WindowControl"),
    };
    return names;
}

void MainWindow::awakeFromNib()
{
    const QRect frame = geometry();
    m_viewController = std::make_unique<engine::ViewController>(this);
    // Installing the content must not resize the window.
    setGeometry(frame);

    auto &registry = engine::PluginRegistry::instance();
    for (const QString &name : enginePluginNames())
        registry.registrarForPlugin(name);
    // Last, so the app can reach the channel from its first frame on.
    ZintraProxyPlugin::registerWithRegistrar(registry.registrarForPlugin(QString::fromLatin1(kProxyPluginName)));

    m_viewController->run();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // The app's listeners hold a close back until the proxy has stopped; the one
    // that gets here ends the program. Qt alone would not: it quits only when a
    // visible window closes, and a window that once was a tool window (hidden
    // to the tray) lost WA_QuitOnClose.
    if (event->isAccepted() && AppDelegate::applicationShouldTerminateAfterLastWindowClosed())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
