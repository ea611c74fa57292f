#include "engine/window_manager.h"
#include "engine/instance_reset.h"

#include "engine/app_host.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWindowStateChangeEvent>

namespace engine {

WindowManager &WindowManager::instance()
{
    static WindowManager *manager = nullptr;
    return resettableInstance(manager, [] { return new WindowManager; });
}

void WindowManager::ensureInitialized()
{
    window();
}

QMainWindow *WindowManager::window()
{
    QMainWindow *current = AppHost::instance().window();
    if (current != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = current;
        if (current)
            current->installEventFilter(this);
    }
    return current;
}

void WindowManager::setTitle(const QString &title)
{
    if (auto *w = window())
        w->setWindowTitle(title);
}

void WindowManager::show()
{
    auto *w = window();
    if (!w)
        return;
    // A minimised window is brought back rather than left iconified.
    if (w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
}

void WindowManager::hide()
{
    if (auto *w = window())
        w->hide();
}

void WindowManager::focus()
{
    auto *w = window();
    if (!w)
        return;
    w->raise();
    w->activateWindow();
}

void WindowManager::close()
{
    if (auto *w = window())
        w->close();
}

void WindowManager::center()
{
    auto *w = window();
    if (!w)
        return;
    QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QRect frame = w->frameGeometry();
    frame.moveCenter(available.center());
    w->move(frame.topLeft());
}

void WindowManager::maximize()
{
    if (auto *w = window())
        w->showMaximized();
}

bool WindowManager::isMaximized()
{
    auto *w = window();
    return w && w->isMaximized();
}

bool WindowManager::isVisible()
{
    auto *w = window();
    return w && w->isVisible();
}

void WindowManager::addListener(WindowListener *listener)
{
    m_listeners.add(listener);
    ensureInitialized();
}

void WindowManager::removeListener(WindowListener *listener)
{
    m_listeners.remove(listener);
}

bool WindowManager::hasListener(WindowListener *listener) const
{
    return m_listeners.contains(listener);
}

bool WindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: a window being destroyed still sends events (ChildRemoved)
    // when it is no longer a QMainWindow, and reading the pointer then is undefined.
    if ((event->type() != QEvent::Close && event->type() != QEvent::WindowStateChange) || watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Close) {
        Q_EMIT closeRequested();
        m_listeners.notify([](WindowListener *l) { l->onWindowClose(); });
        if (m_preventClose) {
            event->ignore();
            return true;
        }
    } else if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool nowMinimized = m_window->windowState() & Qt::WindowMinimized;
        if (nowMinimized && !(change->oldState() & Qt::WindowMinimized)) {
            Q_EMIT minimized();
            m_listeners.notify([](WindowListener *l) { l->onWindowMinimize(); });
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace engine
