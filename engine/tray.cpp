#include "engine/tray.h"
#include "engine/instance_reset.h"
#include "engine/log_categories.h"

#include "engine/asset_bundle.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace engine {

Tray &Tray::instance()
{
    static Tray *tray = nullptr;
    return resettableInstance(tray, [] { return new Tray; });
}

Tray::~Tray() = default;

bool Tray::hasSystemTray() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool Tray::isShownInSystemTray() const
{
    return m_visible && m_systemIcon && m_systemIcon->isVisible() && hasSystemTray();
}

void Tray::ensureSystemIcon()
{
    if (m_systemIcon || !hasSystemTray())
        return;
    m_systemIcon = std::make_unique<QSystemTrayIcon>();
    // Qt re-embeds the icon when a tray comes back but tells nobody when it goes:
    // look while the icon is up (an answer Qt keeps, so a look costs nothing).
    m_trayWatch = std::make_unique<QTimer>();
    m_trayWatch->setInterval(kTrayCheckMs);
    connect(m_trayWatch.get(), &QTimer::timeout, this, &Tray::onSystemTrayChanged);
    // Qt reports clicks, not presses: a click stands for a press and a release.
    connect(m_systemIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        const TrayMouseButton button = reason == QSystemTrayIcon::Context ? TrayMouseButton::right : TrayMouseButton::left;
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
            return;
        emitMouseDown(button);
        emitMouseUp(button);
    });
}

bool Tray::setIcon(const QString &assetKey)
{
    if (!AssetBundle::exists(assetKey)) {
        qCWarning(lcEngineDesktop, "icon asset not found: %s", qPrintable(assetKey));
        return false;
    }
    m_iconPath = assetKey;
    m_visible = true;
    ensureSystemIcon();
    if (m_systemIcon) {
        m_systemIcon->setIcon(QIcon(AssetBundle::pixmap(assetKey)));
        m_systemIcon->show();
        m_inTray = hasSystemTray();
        m_trayWatch->start();
    }
    return true;
}

void Tray::setContextMenu(const QList<TrayMenuItem> &items)
{
    m_items = items;
    rebuildMenu();
}

void Tray::rebuildMenu()
{
    if (!m_menu)
        m_menu = std::make_unique<QMenu>();
    m_menu->clear();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    for (const TrayMenuItem &item : std::as_const(m_items)) {
        if (item.isSeparator()) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        action->setData(item.key);
        // The entry is copied: the menu may be replaced while its click is delivered.
        connect(action, &QAction::triggered, this, [this, item] {
            m_listeners.notify([&item](TrayListener *l) { l->onTrayMenuItemClick(item); });
        });
    }
    // The menu is popped up on request only, so it is not the icon's context menu.
}

void Tray::popUpContextMenu()
{
    if (m_systemIcon && m_menu && !m_items.isEmpty())
        m_menu->popup(QCursor::pos());
}

void Tray::destroy()
{
    m_visible = false;
    m_iconPath.clear();
    m_items.clear();
    if (m_menu) {
        m_menu->hide();
        m_menu->clear();
    }
    if (m_systemIcon)
        m_systemIcon->hide();
    m_trayWatch.reset();
    m_systemIcon.reset();
}

void Tray::addListener(TrayListener *listener)
{
    m_listeners.add(listener);
}

void Tray::removeListener(TrayListener *listener)
{
    m_listeners.remove(listener);
}

bool Tray::hasListener(TrayListener *listener) const
{
    return m_listeners.contains(listener);
}

void Tray::emitMouseDown(TrayMouseButton button)
{
    m_listeners.notify([button](TrayListener *l) { l->onTrayIconMouseDown(button); });
}

void Tray::emitMouseUp(TrayMouseButton button)
{
    m_listeners.notify([button](TrayListener *l) { l->onTrayIconMouseUp(button); });
}

void Tray::onSystemTrayChanged()
{
    const bool inTray = hasSystemTray();
    if (std::exchange(m_inTray, inTray) && !inTray && m_visible)
        emitIconLost();
}

void Tray::emitIconLost()
{
    m_listeners.notify([](TrayListener *l) { l->onTrayIconLost(); });
}

bool Tray::clickMenuItem(const QString &key)
{
    if (!m_menu)
        return false;
    for (QAction *action : m_menu->actions()) {
        if (!action->isSeparator() && action->data().toString() == key) {
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace engine
