#pragma once
// Stops the proxy when the engine detaches the app, unless background running
// is allowed ("canBackRunning" not 0).
#include "engine/app_host.h"
#include "engine/registry.h"

#include <QCoro/QCoroTask>

class ProxyService;

class AppLifecycleService : public engine::Service {
    Q_OBJECT
public:
    explicit AppLifecycleService(ProxyService &proxyService);

    void onInit() override;
    void onClose() override;
    void didChangeAppLifecycleState(engine::LifecycleState state);

private:
    QCoro::Task<> _handleAppExit();

    ProxyService &m_proxyService;
    QMetaObject::Connection m_observer;
};
