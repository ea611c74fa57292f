#pragma once
// The preference "port_rules": entries "protocol:port:action" joined by "|",
// as the rule editor keeps them and the TUN router configuration reads them.
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

struct PortRule {
    QString protocol; // "TCP" or "UDP"
    QString port;     // 1..65535, plain decimal
    QString action;   // "direct", "socks-out" or "block"
    bool operator==(const PortRule &) const = default;
};

namespace PortRules {

// Pieces without exactly three parts are dropped.
QList<PortRule> parse(const QString &stored);
QString format(const QList<PortRule> &rules);
// One route rule {"network", "port", "outbound"} per entry, in the stored order;
// an entry without three parts or whose port is not a whole number from 1 to
// 65535 is skipped with a printed line.
void appendRouteRules(nlohmann::ordered_json &rules, const QString &stored);

} // namespace PortRules
