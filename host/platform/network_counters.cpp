#include "host/platform/network_counters.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int kArphrdLoopback = 772;

std::optional<quint64> readNumber(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    buf[n] = '\0';
    char *end = nullptr;
    const unsigned long long v = std::strtoull(buf, &end, 10);
    if (end == buf)
        return std::nullopt;
    return quint64(v);
}
} // namespace

NetworkCounters::NetworkCounters(QString sysClassNet) : m_root(std::move(sysClassNet)) {}

NetworkCounters &NetworkCounters::shared()
{
    static NetworkCounters counters;
    return counters;
}

QStringList NetworkCounters::getAllInterfaces() const
{
    QStringList names;
    const QByteArray root = QFile::encodeName(m_root);
    DIR *dir = ::opendir(root.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.') || name == "lo")
            continue;
        const auto type = readNumber(root + '/' + name + "/type");
        if (type && *type == kArphrdLoopback)
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

quint64 NetworkCounters::readCounter(const QString &name, const char *file) const
{
    return readNumber(QFile::encodeName(m_root + QLatin1Char('/') + name) + "/statistics/" + file).value_or(0);
}

QVariantMap NetworkCounters::getInterfaceStats(const QString &name) const
{
    return {{QStringLiteral("bytesIn"), qint64(readCounter(name, "rx_bytes"))}, {QStringLiteral("bytesOut"), qint64(readCounter(name, "tx_bytes"))}};
}

QVariantMap NetworkCounters::getNetworkStatistics()
{
    quint64 totalIn = 0;
    quint64 totalOut = 0;
    for (const QString &name : getAllInterfaces()) {
        totalIn += readCounter(name, "rx_bytes");
        totalOut += readCounter(name, "tx_bytes");
    }
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    double download = 0;
    double upload = 0;
    if (m_previousTime) {
        const double elapsed = std::chrono::duration<double>(now - *m_previousTime).count();
        if (elapsed > 0) {
            if (m_previousIn > 0 && m_previousIn <= totalIn)
                download = double(totalIn - m_previousIn) / elapsed;
            if (m_previousOut > 0 && m_previousOut <= totalOut)
                upload = double(totalOut - m_previousOut) / elapsed;
        }
    }
    m_previousTime = now;
    m_previousIn = totalIn;
    m_previousOut = totalOut;
    return {{QStringLiteral("bytesIn"), qint64(totalIn)},
            {QStringLiteral("bytesOut"), qint64(totalOut)},
            {QStringLiteral("downloadSpeed"), download},
            {QStringLiteral("uploadSpeed"), upload}};
}
