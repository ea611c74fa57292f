#include "services/system_tray_service.h"

#include "engine/instance_reset.h"
#include "engine/translations.h"
#include "engine/window_manager.h"
#include "services/event_logging_service.h"
#include "services/net_controller_event_bus.h"
#include "services/proxy_service.h"
#include "utils/host_channel.h"
#include "utils/log_categories.h"

#include <QDebug>

SystemTrayService &SystemTrayService::instance()
{
    static SystemTrayService *service = nullptr;
    return engine::resettableInstance(service, [] { return new SystemTrayService; });
}

SystemTrayService::SystemTrayService()
{
    ProxyService::setTrayMenuRebuilder([] { SystemTrayService::instance().buildMenu(); });
}

QString SystemTrayService::iconFor(bool running)
{
    return running ? QStringLiteral("assets/icons/Icon-mac-tray.png") : QStringLiteral("assets/icons/Icon-mac-tray-stop.png");
}

QList<engine::TrayMenuItem> SystemTrayService::menuFor(bool running)
{
    const QString separator = QStringLiteral("separator");
    return {
        {QStringLiteral("show"), QStringLiteral("normal"), engine::tr(QStringLiteral("system_tray.show"))},
        {QString(), separator, QString()},
        {QStringLiteral("toggle_proxy"), QStringLiteral("normal"),
         engine::tr(running ? QStringLiteral("system_tray.stop_proxy") : QStringLiteral("system_tray.start_proxy"))},
        {QString(), separator, QString()},
        {QStringLiteral("exit"), QStringLiteral("normal"), engine::tr(QStringLiteral("system_tray.exit"))},
    };
}

QCoro::Task<> SystemTrayService::initialize()
{
    if (m_initialized)
        co_return;
    m_initialized = true;
    engine::Tray::instance().addListener(this);
    buildMenu();
}

void SystemTrayService::buildMenu()
{
    if (!m_initialized)
        return;
    // The icon shows a proxy that runs; the entry offers to stop one that is on or
    // on its way there, and to start one that is off or going.
    const ProxyService &proxy = ProxyService::instance();
    engine::Tray::instance().setIcon(iconFor(proxy.isRunning()));
    engine::Tray::instance().setContextMenu(menuFor(proxy.isOn()));
}

void SystemTrayService::onTrayIconMouseDown(engine::TrayMouseButton button)
{
    if (button == engine::TrayMouseButton::left)
        engine::Tray::instance().popUpContextMenu();
    else
        show();
}

void SystemTrayService::onTrayMenuItemClick(const engine::TrayMenuItem &item)
{
    if (item.key == QLatin1String("show"))
        show();
    else if (item.key == QLatin1String("toggle_proxy"))
        _toggleProxy();
    else if (item.key == QLatin1String("exit"))
        exitApp();
}

void SystemTrayService::onTrayIconLost()
{
    if (!engine::WindowManager::instance().isVisible() || !m_dockIconShown) {
        qCInfo(lcTray).noquote() << "the tray went away: showing the window";
        show();
    }
}

QCoro::Task<> SystemTrayService::show()
{
    if (!m_dockIconShown)
        co_await showDockIcon();
    engine::WindowManager::instance().show();
    engine::WindowManager::instance().focus();
}

QCoro::Task<> SystemTrayService::minimize()
{
    engine::WindowManager::instance().hide();
    co_await _setDockIconShown(false);
}

QCoro::Task<> SystemTrayService::showDockIcon() { co_await _setDockIconShown(true); }

QCoro::Task<> SystemTrayService::_setDockIconShown(bool shown)
{
    const QString method = QLatin1String(shown ? proxychannel::method::showDockIcon : proxychannel::method::hideDockIcon);
    const HostChannel::Reply reply = co_await HostChannel::call(method);
    if (reply.failed()) {
        qCWarning(lcTray).noquote() << method << "failed:" << reply.message;
        co_return;
    }
    m_dockIconShown = shown;
}

QCoro::Task<> SystemTrayService::exitApp()
{
    try {
        co_await ProxyService::instance().stopProxy();
    } catch (const std::exception &e) {
        qCWarning(lcTray).noquote() << "stop before exit failed:" << e.what();
    }
    engine::WindowManager::instance().close();
}

QCoro::Task<> SystemTrayService::destroy()
{
    m_initialized = false;
    engine::WindowManager::instance().show();
    co_await showDockIcon();
    engine::Tray::instance().removeListener(this);
    engine::Tray::instance().destroy();
}

QCoro::Task<> SystemTrayService::_toggleProxy()
{
    ProxyService &proxy = ProxyService::instance();
    // ProxyService reports its own failures; the menu must not end the run over one.
    try {
        if (proxy.isOn()) {
            co_await proxy.stopProxy();
            NetControllerEventBus::notifyEvent(NetControllerEventProxyOrSignInChanged);
        } else {
            co_await _startProxy();
        }
    } catch (const std::exception &e) {
        qCWarning(lcTray).noquote() << "toggle failed:" << e.what();
    }
    EventLoggingService::instance().logEvent(QStringLiteral("trayToggle"));
}

QCoro::Task<> SystemTrayService::_startProxy()
{
    ServerRecord server = co_await ProxyService::instance().getCurrentServerConfig();
    if (server.isEmpty())
        co_return;
    co_await ProxyService::instance().startProxy(server);
    NetControllerEventBus::notifyEvent(NetControllerEventProxyOrSignInChanged);
}
