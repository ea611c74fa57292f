#include "engine/app_host.h"
#include "engine/focus_ring.h"
#include "engine/instance_reset.h"

#include <QEvent>
#include <QMainWindow>
#include <QTimer>

namespace engine {

AppHost &AppHost::instance()
{
    static AppHost *host = nullptr;
    return resettableInstance(host, [] { return new AppHost; });
}

void AppHost::setWindow(QMainWindow *window)
{
    FocusRing::install();
    m_window = window;
}

QMainWindow *AppHost::window()
{
    if (!m_window) {
        FocusRing::install();
        auto *w = new QMainWindow;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->resize(1100, 760);
        m_window = w;
    }
    return m_window;
}

QObject *AppHost::windowObject() const { return m_window.data(); }

bool AppHost::isWindowShown(const QObject *window)
{
    // A widget, not its window class: a window being destroyed is a QMainWindow no more.
    auto *widget = qobject_cast<const QWidget *>(window);
    return widget && widget->isVisible() && !widget->isMinimized();
}

QWidget *AppHost::root() const { return m_root; }

void AppHost::runApp(QWidget *root)
{
    QMainWindow *w = window();
    m_root = root;
    w->setCentralWidget(root);
    root->installEventFilter(this);
    w->show();
}

void AppHost::addPostFrameCallback(std::function<void()> fn)
{
    m_postFrame.push_back(std::move(fn));
    if (m_firstFrameDrawn)
        QTimer::singleShot(0, this, [this] { runPostFrameCallbacks(); });
}

bool AppHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root && event->type() == QEvent::Paint && !m_firstFrameDrawn) {
        m_firstFrameDrawn = true;
        // After the paint has been delivered, not inside it.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT firstFrame();
            runPostFrameCallbacks();
        });
    }
    return QObject::eventFilter(watched, event);
}

void AppHost::runPostFrameCallbacks()
{
    auto callbacks = std::move(m_postFrame);
    m_postFrame.clear();
    for (auto &fn : callbacks)
        fn();
}

void AppHost::setLifecycleState(LifecycleState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT lifecycleStateChanged(state);
}

} // namespace engine
