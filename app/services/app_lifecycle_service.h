#pragma once
// Stops the proxy when the engine detaches the app, unless background running
// is allowed ("canBackRunning" not 0). It also reports the app's life cycle to
// the engine from Qt's application state and the main window's visibility, so
// that screens which poll (the speed indicator) pause while nobody sees them.
#include "engine/app_host.h"
#include "engine/registry.h"

#include <QCoro/QCoroTask>
#include <QPointer>

class ProxyService;

class AppLifecycleService : public engine::Service {
    Q_OBJECT
public:
    explicit AppLifecycleService(ProxyService &proxyService);

    void onInit() override;
    void onClose() override;
    void didChangeAppLifecycleState(engine::LifecycleState state);

    // The state that Qt's application state and the window's visibility make.
    static engine::LifecycleState stateFor(Qt::ApplicationState appState, bool windowShown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _handleAppExit();
    void _reportState();

    ProxyService &m_proxyService;
    QMetaObject::Connection m_observer;
    QMetaObject::Connection m_appStateObserver;
    // An object, not its window class: the filter still sees events while the window
    // is being destroyed, when it is a QMainWindow no more.
    QPointer<QObject> m_window;
};
