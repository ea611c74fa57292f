#include "services/app_lifecycle_service.h"

#include "services/proxy_service.h"
#include "utils/appsetting.h"

AppLifecycleService::AppLifecycleService(ProxyService &proxyService) : m_proxyService(proxyService) {}

void AppLifecycleService::onInit()
{
    m_observer = connect(&engine::AppHost::instance(), &engine::AppHost::lifecycleStateChanged, this,
                         &AppLifecycleService::didChangeAppLifecycleState, Qt::DirectConnection);
}

void AppLifecycleService::onClose() { disconnect(m_observer); }

void AppLifecycleService::didChangeAppLifecycleState(engine::LifecycleState state)
{
    if (state == engine::LifecycleState::detached)
        _handleAppExit();
}

QCoro::Task<> AppLifecycleService::_handleAppExit()
{
    try {
        if (AppSetting::getUserIntConfig(QStringLiteral("canBackRunning"), 0) != 0)
            co_return;
        // Both are sent at once, in this order; neither outcome is observed.
        m_proxyService.checkResetProxyConfig();
        m_proxyService.stopProxy();
    } catch (...) {
    }
    co_return;
}
