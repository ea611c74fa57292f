#pragma once
// The menu-bar tray icon and its menu (show, start or stop the proxy, exit), and
// hiding and showing the window together with the Dock icon. SystemTrayEventBus
// tells the home page that the "hide_on_tray" setting changed.
#include "engine/event_bus.h"
#include "engine/observable.h"
#include "engine/tray.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

enum SystemTrayEventType {
    SystemTrayEventHideOnTrayChanged = 1,
};

// A counting event bus (engine/event_bus.h): two equal notifications
// still change the value; listeners read the type as value / 1000.
class SystemTrayEventBus : public engine::NamedEventBus<SystemTrayEventBus> {};

class SystemTrayService : public QObject, public engine::TrayListener {
    Q_OBJECT
public:
    static SystemTrayService &instance();

    bool initialized() const { return m_initialized; }
    bool dockIconShown() const { return m_dockIconShown; }

    QCoro::Task<> initialize();
    // Icon and menu from ProxyService's status; nothing while not initialised.
    void buildMenu();
    QCoro::Task<> show();
    QCoro::Task<> minimize();
    QCoro::Task<> showDockIcon();
    QCoro::Task<> exitApp();
    QCoro::Task<> destroy();

    void onTrayIconMouseDown(engine::TrayMouseButton button) override;
    void onTrayMenuItemClick(const engine::TrayMenuItem &item) override;
    // A window hidden in a tray that went away is shown, or nothing could bring it back.
    void onTrayIconLost() override;

    static QString iconFor(bool running);
    static QList<engine::TrayMenuItem> menuFor(bool running);

private:
    SystemTrayService();
    QCoro::Task<> _toggleProxy();
    QCoro::Task<> _setDockIconShown(bool shown);
    QCoro::Task<> _startProxy();

    bool m_initialized = false;
    bool m_dockIconShown = true;
};
