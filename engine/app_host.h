#pragma once
// Stands in for the engine's view: the window the app library draws in, the
// root screen, the callbacks after the first frame, and the app's life cycle.
#include "engine/export.h"
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

// Declared only: the app's logic watches the life cycle without Qt Widgets.
class QMainWindow;
class QWidget;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

enum class LifecycleState { detached, resumed, inactive, hidden, paused };

class AppHost : public QObject {
    Q_OBJECT
public:
    static AppHost &instance();

    // The host sets its main window; without one (tests, the bare app) a window is made on demand.
    void setWindow(QMainWindow *window);
    QMainWindow *window();
    bool hasWindow() const { return !m_window.isNull(); }
    // The window as an object, for code that watches its events without Qt
    // Widgets; null before the host set one.
    QObject *windowObject() const;
    // Whether window (the main window, or null) is shown and not minimised.
    static bool isWindowShown(const QObject *window);

    // Shows root as the window's content; the post-frame callbacks run after it is first painted.
    void runApp(QWidget *root);
    QWidget *root() const;
    void addPostFrameCallback(std::function<void()> fn);
    bool firstFrameDrawn() const { return m_firstFrameDrawn; }

    void setLifecycleState(LifecycleState state);
    LifecycleState lifecycleState() const { return m_state; }

Q_SIGNALS:
    void lifecycleStateChanged(engine::LifecycleState state);
    void firstFrame();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppHost() = default;
    void runPostFrameCallbacks();

    QPointer<QMainWindow> m_window;
    QPointer<QWidget> m_root;
    std::vector<std::function<void()>> m_postFrame;
    bool m_firstFrameDrawn = false;
    LifecycleState m_state = LifecycleState::resumed;
};

} // namespace engine

QUORVIX_ENGINE_API_END
