#include "services/notification_service.h"

#include "engine/instance_reset.h"
#include "engine/notifications.h"

#include <QDateTime>

NotificationService &NotificationService::instance()
{
    static NotificationService *service = nullptr;
    return engine::resettableInstance(service, [] { return new NotificationService; });
}

int NotificationService::notificationIdNow() { return QDateTime::currentDateTime().time().msec(); }

QCoro::Task<> NotificationService::init()
{
    if (m_initialized)
        co_return;
    engine::NotificationSettings settings; // asks for nothing at set-up; presents everything in front
    co_await engine::LocalNotifications::instance().initialize(settings, &NotificationService::_onNotificationTapped);
    m_initialized = true;
}

QCoro::Task<bool> NotificationService::requestPermissions()
{
    engine::PermissionRequest request;
    request.sound = true;
    request.alert = true;
    request.badge = true;
    co_return co_await engine::LocalNotifications::instance().requestPermissions(request);
}

QCoro::Task<> NotificationService::showNotification(QString message, QString payload, QString title)
{
    co_await init();
    co_await requestPermissions();
    co_await engine::LocalNotifications::instance().show(notificationIdNow(), title, message, payload,
                                                         engine::NotificationPresentation{});
}

// No notification of this app acts on a tap beyond what the system does.
void NotificationService::_onNotificationTapped(const QString &) {}
