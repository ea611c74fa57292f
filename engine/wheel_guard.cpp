#include "engine/wheel_guard.h"
#include "engine/instance_reset.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace engine {

namespace {

WheelGuard *g_guard = nullptr;

// The guarded widget that the receiver is or sits in (a spin box's line edit), or null.
QWidget *guardedAround(QWidget *receiver)
{
    for (QWidget *w = receiver; w; w = w->parentWidget()) {
        if (WheelGuard::guards(w))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool focusWithin(const QWidget *widget)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == widget || widget->isAncestorOf(focus));
}

} // namespace

void WheelGuard::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || g_guard)
        return;
    // Resettable like the other process-wide pieces, so that a test leaves none behind.
    resettableInstance(g_guard, [app] {
        auto *guard = new WheelGuard(app);
        app->installEventFilter(guard);
        return guard;
    });
    // Widgets made before the guard are polished already.
    for (QWidget *widget : QApplication::allWidgets())
        if (guards(widget))
            takeClickFocus(widget);
}

bool WheelGuard::isInstalled() { return g_guard != nullptr; }

bool WheelGuard::guards(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget) ||
           (qobject_cast<const QAbstractSlider *>(widget) && !qobject_cast<const QScrollBar *>(widget));
}

void WheelGuard::takeClickFocus(QWidget *widget)
{
    // Qt gives a wheel-focus widget the focus before any filter sees the turn.
    if (widget->focusPolicy() == Qt::WheelFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish) {
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && guards(widget))
            takeClickFocus(widget);
    } else if (event->type() == QEvent::Wheel && watched->isWidgetType()) {
        QWidget *guarded = guardedAround(static_cast<QWidget *>(watched));
        // A drop-down changes only through its pop-up or the keys, focused or not:
        // one turn too many after a click would pick the next entry and act on it.
        if (guarded && (qobject_cast<QComboBox *>(guarded) || !focusWithin(guarded))) {
            // Ignored and filtered: Qt hands the turn to the parents, up to the page's scroll area.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace engine
