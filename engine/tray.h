#pragma once
// The tray icon: an icon from an asset, a context menu of keyed entries set
// whole, pop-up on request, removal, and mouse and menu events for listeners.
// Over QSystemTrayIcon when the desktop has a tray; otherwise only the state is
// kept (icon path, entries, visibility), so nothing fails where there is no tray.
#include "engine/export.h"
#include "engine/listener_list.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

struct TrayMenuItem {
    QString key;
    QString type = QStringLiteral("normal"); // "normal" or "separator"
    QString label;
    bool isSeparator() const { return type == QLatin1String("separator"); }
    bool operator==(const TrayMenuItem &) const = default;
};

enum class TrayMouseButton { left, right };

class TrayListener {
public:
    virtual ~TrayListener() = default;
    virtual void onTrayIconMouseDown(TrayMouseButton) {}
    virtual void onTrayIconMouseUp(TrayMouseButton) {}
    virtual void onTrayMenuItemClick(const TrayMenuItem &) {}
    // Our icon left the desktop's tray (the tray ended or restarts): nothing there can bring a hidden window back.
    virtual void onTrayIconLost() {}
};

class Tray : public QObject {
    Q_OBJECT
public:
    static Tray &instance();
    ~Tray() override;

    // assetKey: "assets/icons/Icon-mac-tray.png". Shows the icon; false (and no
    // change) when the asset does not exist.
    bool setIcon(const QString &assetKey);
    void setContextMenu(const QList<TrayMenuItem> &items);
    void popUpContextMenu();
    // Removes the icon and its menu.
    void destroy();

    void addListener(TrayListener *listener);
    void removeListener(TrayListener *listener);
    bool hasListener(TrayListener *listener) const;

    // State, the same with or without a system tray.
    bool isVisible() const { return m_visible; }
    QString iconPath() const { return m_iconPath; }
    QList<TrayMenuItem> menuItems() const { return m_items; }
    bool hasSystemTray() const;
    // Our icon is in the desktop's tray now, so a window hidden there can come back.
    bool isShownInSystemTray() const;
    QMenu *menu() const { return m_menu.get(); }

    // What the system tray reports, also used by tests where there is none.
    void emitMouseDown(TrayMouseButton button);
    void emitMouseUp(TrayMouseButton button);
    // Clicks the entry of the current menu with this key; false when there is none.
    bool clickMenuItem(const QString &key);
    void emitIconLost();

private:
    static constexpr int kTrayCheckMs = 1000;
    Tray() = default;
    void onSystemTrayChanged();
    void ensureSystemIcon();
    void rebuildMenu();

    QString m_iconPath;
    QList<TrayMenuItem> m_items;
    bool m_visible = false;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_systemIcon;
    ListenerList<TrayListener> m_listeners;
    std::unique_ptr<QTimer> m_trayWatch;
    bool m_inTray = false;
};

} // namespace engine

QUORVIX_ENGINE_API_END
