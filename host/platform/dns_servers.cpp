#include "host/platform/dns_servers.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>

QStringList DnsServers::defaultSources()
{
    return {QStringLiteral("/run/systemd/resolve/resolv.conf"), QStringLiteral("/etc/resolv.conf")};
}

QStringList DnsServers::getDnsServers(const QStringList &sources)
{
    for (const QString &source : sources) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList servers;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
            const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (parts.size() < 2 || parts.at(0) != QLatin1String("nameserver"))
                continue;
            const QString address = parts.at(1);
            const QHostAddress parsed(address.section(QLatin1Char('%'), 0, 0));
            if (parsed.isNull() || address == QLatin1String("127.0.0.53") || address == QLatin1String("127.0.0.54"))
                continue;
            if (!servers.contains(address))
                servers.append(address);
        }
        if (!servers.isEmpty())
            return servers;
    }
    return {};
}
