#include "host/platform/taskbar_presence.h"

#include "engine/app_host.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QMetaObject>
#include <QThread>
#include <atomic>

namespace {
std::atomic_bool g_shown{true};

void apply(bool shown)
{
    auto &host = engine::AppHost::instance();
    if (!host.hasWindow())
        return;
    QMainWindow *window = host.window();
    // A tool window is left out of the taskbar; changing flags hides it, so show it again.
    const bool visible = window->isVisible();
    // The flag makes a new native window, which Qt would place by the old frame's
    // corner taken for the window's own: it came back a title bar higher each time.
    const QRect placed = window->geometry();
    window->setWindowFlag(Qt::Tool, !shown);
    window->setGeometry(placed);
    // Qt clears WA_QuitOnClose for a tool window and never sets it back.
    if (shown)
        window->setAttribute(Qt::WA_QuitOnClose, true);
    if (visible)
        window->show();
}
} // namespace

void TaskbarPresence::setShownInTaskbar(bool shown)
{
    g_shown = shown;
    auto *app = QCoreApplication::instance();
    if (!app)
        return;
    // A hidden window takes its flags at once, so a show right after maps it with them.
    // Changed on a shown window, they unmap it and map it again, and a window shown just
    // before that, by a second launch, was left unmapped on a busy desktop.
    auto &host = engine::AppHost::instance();
    if (QThread::currentThread() == app->thread() && host.hasWindow() && !host.window()->isVisible()) {
        apply(shown);
        return;
    }
    QMetaObject::invokeMethod(app, [shown] { apply(shown); }, Qt::QueuedConnection);
}

bool TaskbarPresence::isShownInTaskbar() { return g_shown; }
