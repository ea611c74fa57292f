#pragma once
// Byte counters of every network interface but loopback, from the kernel's
// 64-bit counters under /sys/class/net, with speeds against the previous sample.
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <mutex>
#include <optional>

class NetworkCounters {
public:
    explicit NetworkCounters(QString sysClassNet = QStringLiteral("/sys/class/net"));

    // One speed state for the whole process.
    static NetworkCounters &shared();

    QStringList getAllInterfaces() const;
    // "bytesIn", "bytesOut"; 0 and 0 for an interface that cannot be read.
    QVariantMap getInterfaceStats(const QString &name) const;
    // "bytesIn", "bytesOut" (64-bit), "downloadSpeed", "uploadSpeed" (bytes per second).
    QVariantMap getNetworkStatistics();

private:
    quint64 readCounter(const QString &name, const char *file) const;

    QString m_root;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_previousTime;
    quint64 m_previousIn = 0;
    quint64 m_previousOut = 0;
};
