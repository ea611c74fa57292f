#pragma once
// Desktop notifications through the local-notification plug-in. The plug-in is
// set up at the first notification, asking nothing then; permission is asked
// right before each notification, and the system decides whether it shows.
#include <QString>

#include <QCoro/QCoroTask>

class NotificationService {
public:
    static NotificationService &instance();

    // Errors of the plug-in reach the caller.
    QCoro::Task<> showNotification(QString message, QString payload, QString title);
    QCoro::Task<> init();
    QCoro::Task<bool> requestPermissions();

    bool initialized() const { return m_initialized; }
    // 0 to 999: the millisecond part of the local time.
    static int notificationIdNow();

private:
    NotificationService() = default;
    static void _onNotificationTapped(const QString &payload);

    bool m_initialized = false;
};
