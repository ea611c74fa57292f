#pragma once
// Window control over the app host's main window: title, visibility, geometry,
// and the close and minimise events for listeners.
#include "engine/export.h"
#include "engine/listener_list.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QMainWindow;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWindowClose() {}
    virtual void onWindowMinimize() {}
};

class WindowManager : public QObject {
    Q_OBJECT
public:
    static WindowManager &instance();

    // Binds to AppHost's current main window; every other call does it too.
    void ensureInitialized();

    void setTitle(const QString &title);
    void show();
    void hide();
    void focus();
    void close();
    void center();
    void maximize();
    bool isMaximized();
    bool isVisible();

    // With prevention on, a close only reaches the listeners and the window stays.
    bool isPreventClose() const { return m_preventClose; }
    void setPreventClose(bool prevent) { m_preventClose = prevent; }

    // Listeners are not owned; one listener is added once however often it is added.
    void addListener(WindowListener *listener);
    void removeListener(WindowListener *listener);
    bool hasListener(WindowListener *listener) const;

Q_SIGNALS:
    void closeRequested();
    void minimized();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowManager() = default;
    QMainWindow *window();

    QPointer<QMainWindow> m_window;
    ListenerList<WindowListener> m_listeners;
    bool m_preventClose = false;
};

} // namespace engine

QUORVIX_ENGINE_API_END
