#include "services/event_logging_service.h"

#include "engine/device_info.h"
#include "engine/instance_reset.h"
#include "utils/common_util.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <vector>

EventLoggingService &EventLoggingService::instance()
{
    static EventLoggingService *service = nullptr;
    return engine::resettableInstance(service, [] { return new EventLoggingService; });
}

QString EventLoggingService::formatTimestamp(qint64 epochMicroseconds)
{
    const qint64 ms = epochMicroseconds / 1000;
    const int micros = int(epochMicroseconds % 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QCoro::Task<> EventLoggingService::initialize(SupabaseClient *client)
{
    if (m_initialized)
        co_return;
    m_client = client;
    m_appVersion = engine::PackageInfo::version();
    m_osInfo = QStringLiteral("macOS ") + engine::DeviceInfo::osVersion();
    m_deviceInfo = engine::DeviceInfo::model();
    m_deviceId = CommonUtil::getDeviceId();
    m_enabled = Setting::enableEventLogging.get();
    m_timer.stop();
    m_timer.disconnect(this);
    m_timer.setInterval(kFlushIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_buffer.isEmpty() && !m_sending)
            send();
    });
    m_timer.start();
    m_initialized = true;
}

void EventLoggingService::logEvent(const QString &eventName, std::optional<QVariantMap> parameters)
{
    if (!m_initialized || !m_enabled)
        return;
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const QJsonValue params = parameters
        ? QJsonValue(QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(*parameters)).toJson(QJsonDocument::Compact)))
        : QJsonValue(QJsonValue::Null);
    m_buffer.append({++m_logged, QJsonObject{
        {QStringLiteral("event_name"), eventName},
        {QStringLiteral("user_id"), m_userId},
        {QStringLiteral("device_id"), m_deviceId},
        {QStringLiteral("app_version"), m_appVersion},
        {QStringLiteral("os_info"), m_osInfo},
        {QStringLiteral("device_info"), m_deviceInfo},
        {QStringLiteral("timestamp"), formatTimestamp(micros)},
        {QStringLiteral("parameters"), params},
    }});
    dropOldestPastCap();
    if (m_buffer.size() >= kBatchSize)
        send();
}

void EventLoggingService::dropOldestPastCap()
{
    const qsizetype excess = m_buffer.size() - kMaxKept;
    if (excess <= 0)
        return;
    std::vector<quint64> order;
    order.reserve(size_t(m_buffer.size()));
    for (const Kept &kept : m_buffer)
        order.push_back(kept.sequence);
    std::nth_element(order.begin(), order.begin() + excess, order.end());
    const quint64 keepFrom = order[size_t(excess)];
    m_buffer.removeIf([keepFrom](const Kept &kept) { return kept.sequence < keepFrom; });
    qCWarning(lcEvents).noquote() << QStringLiteral("%1 events waited too long and were dropped").arg(excess);
}

QCoro::Task<> EventLoggingService::send()
{
    if (m_sending || m_buffer.isEmpty())
        co_return;
    QPointer<EventLoggingService> self(this);
    m_sending = true;
    const QList<Kept> batch = std::exchange(m_buffer, {});
    QJsonArray events;
    for (const Kept &kept : batch)
        events.append(kept.record);
    QPointer<SupabaseClient> client = m_client;
    bool sent = false;
    QString failure = QStringLiteral("no backend client");
    if (client) {
        try {
            const QJsonObject params{{QStringLiteral("events"), events}};
            co_await client->rpc(QStringLiteral("log_user_events"), params, kSendTimeoutMs);
            sent = true;
        } catch (const std::exception &error) {
            failure = failureTextForm(error);
        }
    }
    if (!self)
        co_return;
    if (!sent) {
        if (self->m_buffer.size() <= kKeepFailedBatchUpTo) {
            self->m_buffer.append(batch);
            qCWarning(lcEvents).noquote() << QStringLiteral("Sending %1 events failed, kept for later: %2")
                                        .arg(batch.size()).arg(failure);
            self->dropOldestPastCap();
        } else {
            qCWarning(lcEvents).noquote() << QStringLiteral("Sending %1 events failed, dropped: %2")
                                        .arg(batch.size()).arg(failure);
        }
    }
    self->m_sending = false;
}
