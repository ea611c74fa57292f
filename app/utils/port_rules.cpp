#include "utils/port_rules.h"

#include "utils/log_categories.h"
#include "utils/port_number.h"

#include <QDebug>
#include <QStringList>

namespace PortRules {

QList<PortRule> parse(const QString &stored)
{
    QList<PortRule> rules;
    if (stored.isEmpty())
        return rules;
    for (const QString &piece : stored.split(QLatin1Char('|'))) {
        const QStringList parts = piece.split(QLatin1Char(':'));
        if (parts.size() == 3)
            rules.append({parts[0], parts[1], parts[2]});
    }
    return rules;
}

QString format(const QList<PortRule> &rules)
{
    QStringList entries;
    for (const PortRule &rule : rules)
        entries.append(rule.protocol + QLatin1Char(':') + rule.port + QLatin1Char(':') + rule.action);
    return entries.join(QLatin1Char('|'));
}

void appendRouteRules(nlohmann::ordered_json &rules, const QString &stored)
{
    for (const QString &entry : stored.split(QLatin1Char('|'))) {
        if (entry.isEmpty())
            continue;
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() != 3) {
            qCWarning(lcCore).noquote() << "Skipped a port rule that is not protocol:port:outbound:" << entry;
            continue;
        }
        // The router takes a port number only: anything else would make the whole file unreadable to it.
        const std::optional<int> port = PortNumber::parseUsable(parts.at(1));
        if (!port) {
            qCWarning(lcCore).noquote() << "Skipped a port rule whose port is not a number from 1 to 65535:" << entry;
            continue;
        }
        rules.push_back({{"network", parts.at(0).toLower().toStdString()}, {"port", *port}, {"outbound", parts.at(2).toStdString()}});
    }
}

} // namespace PortRules
