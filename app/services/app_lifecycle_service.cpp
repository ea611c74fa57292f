#include "services/app_lifecycle_service.h"

#include "services/proxy_service.h"
#include "utils/settings.h"

#include <QEvent>
#include <QGuiApplication>

AppLifecycleService::AppLifecycleService(ProxyService &proxyService) : m_proxyService(proxyService) {}

void AppLifecycleService::onInit()
{
    engine::AppHost &host = engine::AppHost::instance();
    m_observer = connect(&host, &engine::AppHost::lifecycleStateChanged, this,
                         &AppLifecycleService::didChangeAppLifecycleState, Qt::DirectConnection);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_appStateObserver = connect(app, &QGuiApplication::applicationStateChanged, this, [this] { _reportState(); });
    // The host sets its window before the app starts; a bare run gets none here.
    m_window = host.windowObject();
    if (m_window)
        m_window->installEventFilter(this);
}

void AppLifecycleService::onClose()
{
    disconnect(m_observer);
    disconnect(m_appStateObserver);
    if (m_window)
        m_window->removeEventFilter(this);
}

engine::LifecycleState AppLifecycleService::stateFor(Qt::ApplicationState appState, bool windowShown)
{
    if (appState == Qt::ApplicationSuspended)
        return engine::LifecycleState::paused;
    if (appState == Qt::ApplicationHidden || !windowShown)
        return engine::LifecycleState::hidden;
    if (appState == Qt::ApplicationInactive)
        return engine::LifecycleState::inactive;
    return engine::LifecycleState::resumed;
}

bool AppLifecycleService::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange)
            _reportState();
    }
    return engine::Service::eventFilter(watched, event);
}

void AppLifecycleService::_reportState()
{
    engine::AppHost &host = engine::AppHost::instance();
    if (host.lifecycleState() == engine::LifecycleState::detached)
        return; // the end of the run is final
    const bool shown = engine::AppHost::isWindowShown(m_window);
    host.setLifecycleState(stateFor(QGuiApplication::applicationState(), shown));
}

void AppLifecycleService::didChangeAppLifecycleState(engine::LifecycleState state)
{
    if (state == engine::LifecycleState::detached)
        _handleAppExit();
}

QCoro::Task<> AppLifecycleService::_handleAppExit()
{
    try {
        if (Setting::canBackRunning.get() != 0)
            co_return;
        // Both are sent at once, in this order; neither outcome is observed.
        m_proxyService.checkResetProxyConfig();
        m_proxyService.stopProxy();
    } catch (...) {
    }
    co_return;
}
