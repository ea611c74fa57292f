#pragma once
// Usage events: callers name an event (optionally with parameters); records are
// buffered and sent to the backend procedure "log_user_events" in batches, when
// 100 have gathered or at the next 5-second tick, one batch at a time. At most
// kMaxKept wait: past it the oldest go, so sends refused for hours cannot grow
// the buffer without end.
#include "utils/supabase_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>
#include <optional>

#include <QCoro/QCoroTask>

class EventLoggingService : public QObject {
    Q_OBJECT
public:
    static EventLoggingService &instance();

    // Effective once: the service keeps the first client for the whole run.
    QCoro::Task<> initialize(SupabaseClient *client);
    // Never waits; dropped before initialize and while logging is disabled.
    void logEvent(const QString &eventName, std::optional<QVariantMap> parameters = std::nullopt);

    void setUserId(const QString &userId) { m_userId = userId; }
    QString userId() const { return m_userId; }
    bool isInitialized() const { return m_initialized; }
    bool isEnabled() const { return m_enabled; }
    bool isSending() const { return m_sending; }
    qsizetype bufferedCount() const { return m_buffer.size(); }

    static constexpr int kBatchSize = 100;
    static constexpr int kFlushIntervalMs = 5000;
    static constexpr int kSendTimeoutMs = 10000;
    // A failed batch goes back only while at most this many records gathered meanwhile.
    static constexpr int kKeepFailedBatchUpTo = 50;
    // The most records kept waiting; past it the oldest are dropped.
    static constexpr int kMaxKept = 1000;

    // Local time "yyyy-MM-ddTHH:mm:ss.mmm", then three digits of microseconds when not zero.
    static QString formatTimestamp(qint64 epochMicroseconds);

private:
    EventLoggingService() = default;
    QCoro::Task<> send();
    // Drops the oldest records past kMaxKept; the others keep their order.
    void dropOldestPastCap();

    struct Kept {
        quint64 sequence; // order of logging: the buffer holds a failed batch behind newer records
        QJsonObject record;
    };
    QPointer<SupabaseClient> m_client;
    QList<Kept> m_buffer;
    quint64 m_logged = 0;
    bool m_sending = false;
    bool m_initialized = false;
    bool m_enabled = true;
    QString m_appVersion, m_osInfo, m_deviceInfo, m_deviceId;
    QString m_userId = QStringLiteral("0");
    QTimer m_timer;
};
