#pragma once
// Local desktop notifications: set-up with presentation defaults and a tap
// callback, a permission request, and posting. The backend is the freedesktop
// notification service on the session bus; without a bus every call answers
// false and nothing is shown. A sink replaces the backend (tests record posts).
#include "engine/export.h"
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

struct NotificationPresentation {
    bool alert = true;
    bool sound = true;
    bool badge = true;
};

struct NotificationSettings {
    // Asked at set-up; all off asks nothing until requestPermissions.
    bool requestAlert = false;
    bool requestSound = false;
    bool requestBadge = false;
    // How a notification is presented while the app is in front.
    NotificationPresentation foreground;
};

struct PermissionRequest {
    bool sound = true;
    bool alert = true;
    bool badge = true;
};

struct PostedNotification {
    int id = 0;
    QString title;
    QString body;
    QString payload;
    NotificationPresentation presentation;
};

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual bool requestPermissions(const PermissionRequest &) { return true; }
    virtual bool post(const PostedNotification &notification) = 0;
};

class LocalNotifications : public QObject {
    Q_OBJECT
public:
    using TapCallback = std::function<void(const QString &payload)>;

    static LocalNotifications &instance();

    QCoro::Task<bool> initialize(NotificationSettings settings, TapCallback onTap);
    bool isInitialized() const { return m_initialized; }
    // True when notifications can be shown (the service answers, or the sink grants it).
    QCoro::Task<bool> requestPermissions(PermissionRequest request = {});
    // A second post with the same id replaces the first. The body is plain text:
    // "&", "<" and ">" are escaped for a server that reads markup in bodies.
    QCoro::Task<bool> show(int id, QString title, QString body, QString payload, NotificationPresentation presentation = {});

    // Not owned; nullptr returns to the desktop service.
    void setSink(NotificationSink *sink) { m_sink = sink; }
    // Runs the tap callback; the backend calls it, and so may tests.
    void notificationTapped(const QString &payload);

private:
    LocalNotifications() = default;
    bool connectBus();

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:

    NotificationSink *m_sink = nullptr;
    TapCallback m_onTap;
    NotificationSettings m_settings;
    bool m_initialized = false;
    bool m_busConnected = false;
    QHash<int, uint> m_serverIds;       // our id -> the service's id
    QHash<uint, QString> m_payloads;    // the service's id -> payload
};

} // namespace engine

QUORVIX_ENGINE_API_END
