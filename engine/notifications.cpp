#include "engine/notifications.h"
#include "engine/instance_reset.h"
#include "engine/log_categories.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <memory>

namespace engine {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 3000;
// Our own connection to the session bus rather than Qt's shared one, which stays
// down for the whole process once it failed: ours is made again while it is down,
// so a bus that started (or restarted) later is found.
const QString kBusConnection = QStringLiteral("quorvix-notifications");

void reportOnce(const char *what)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    qCWarning(lcEngineDesktop, "%s: notifications are not shown", what);
}

// Sends a call and waits for its reply without blocking the event loop.
QCoro::Task<QDBusMessage> callAsync(QDBusMessage message)
{
    QDBusPendingCall pending = QDBusConnection(kBusConnection).asyncCall(message, kCallTimeoutMs);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return watcher->reply();
}

// A server that takes markup in bodies reads "&", "<" and ">" as markup: a
// body from outside (a remote notice) must reach the user as the text it is.
QString escapeMarkup(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

// Whether the server may read markup in bodies: it says "body-markup" among its
// capabilities, or does not answer the question (then it is taken to).
QCoro::Task<bool> serverReadsBodyMarkup()
{
    const QDBusMessage reply = co_await callAsync(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return true;
    co_return reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
}
} // namespace

LocalNotifications &LocalNotifications::instance()
{
    static LocalNotifications *notifications = nullptr;
    return resettableInstance(notifications, [] { return new LocalNotifications; });
}

bool LocalNotifications::connectBus()
{
    if (m_busConnected && QDBusConnection(kBusConnection).isConnected())
        return true;
    m_busConnected = false;
    QDBusConnection::disconnectFromBus(kBusConnection);
    // The address as the environment gives it now: the bus library keeps the first one it read.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, kBusConnection)
                                            : QDBusConnection::connectToBus(address, kBusConnection);
    if (!bus.isConnected()) {
        reportOnce("no session bus");
        return false;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    m_busConnected = true;
    return true;
}

QCoro::Task<bool> LocalNotifications::initialize(NotificationSettings settings, TapCallback onTap)
{
    m_settings = settings;
    m_onTap = std::move(onTap);
    m_initialized = true;
    if (settings.requestAlert || settings.requestSound || settings.requestBadge)
        co_return co_await requestPermissions({settings.requestSound, settings.requestAlert, settings.requestBadge});
    co_return m_sink || connectBus();
}

QCoro::Task<bool> LocalNotifications::requestPermissions(PermissionRequest request)
{
    if (m_sink)
        co_return m_sink->requestPermissions(request);
    if (!connectBus())
        co_return false;
    // The desktop service grants everything; reaching it is the permission.
    const QDBusMessage reply = co_await callAsync(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetServerInformation")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        reportOnce("notification service unreachable");
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> LocalNotifications::show(int id, QString title, QString body, QString payload,
                                           NotificationPresentation presentation)
{
    if (m_sink)
        co_return m_sink->post({id, title, body, payload, presentation});
    if (!connectBus())
        co_return false;

    QPointer<LocalNotifications> self(this);
    // Asked at each post: the server may have been replaced since the last one.
    if (co_await serverReadsBodyMarkup())
        body = escapeMarkup(body);
    if (!self)
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), !presentation.sound);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    // "default" is the action a click on the notification's body invokes.
    const QStringList actions = {QStringLiteral("default"), QString()};
    call << QCoreApplication::applicationName() << m_serverIds.value(id, 0u) << QString() << title << body
         << actions << hints << qint32(-1);
    const QDBusMessage reply = co_await callAsync(call);
    if (!self)
        co_return false;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        reportOnce("notification service unreachable");
        co_return false;
    }
    const uint serverId = reply.arguments().constFirst().toUInt();
    m_serverIds.insert(id, serverId);
    m_payloads.insert(serverId, payload);
    co_return true;
}

void LocalNotifications::notificationTapped(const QString &payload)
{
    if (m_onTap)
        m_onTap(payload);
}

void LocalNotifications::onActionInvoked(uint serverId, const QString &actionKey)
{
    if (actionKey == QLatin1String("default") && m_payloads.contains(serverId))
        notificationTapped(m_payloads.value(serverId));
}

void LocalNotifications::onNotificationClosed(uint serverId, uint)
{
    m_payloads.remove(serverId);
}

} // namespace engine
