// The preference "port_rules" (the remote configuration may write it) as the
// rule editor and the TUN router configuration read it: what the editor reads
// it writes back to a text that reads the same, and the router gets one rule
// for each entry the editor shows whose port is 1 to 65535, with that port as a
// number, the protocol in lower case and the action as its outbound.
#include "fuzz_support.h"
#include "utils/port_number.h"
#include "utils/port_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString stored = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<PortRule> rules = PortRules::parse(stored);
    const QString written = PortRules::format(rules);
    if (PortRules::parse(written) != rules || PortRules::format(PortRules::parse(written)) != written)
        std::abort();

    nlohmann::ordered_json route = nlohmann::ordered_json::array();
    PortRules::appendRouteRules(route, stored);
    qsizetype next = 0;
    for (const PortRule &rule : rules) {
        const std::optional<int> port = PortNumber::parseUsable(rule.port);
        if (!port)
            continue;
        if (next >= qsizetype(route.size()))
            std::abort();
        const auto &made = route.at(size_t(next++));
        if (made.size() != 3 || !made.at("port").is_number_integer() || made.at("port").get<int>() != *port
            || *port < 1 || *port > 65535 || made.at("network").get<std::string>() != rule.protocol.toLower().toStdString()
            || made.at("outbound").get<std::string>() != rule.action.toStdString())
            std::abort();
    }
    if (next != qsizetype(route.size()))
        std::abort();
    return 0;
}
