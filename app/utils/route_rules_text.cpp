#include "utils/route_rules_text.h"

namespace RouteRulesText {

bool appendItems(json &into, const QString &text)
{
    const json parsed = json::parse("[" + text.toStdString() + "]", nullptr, false);
    if (parsed.is_discarded())
        return false;
    for (const json &item : parsed)
        into.push_back(item);
    return true;
}

bool appendAdvancedRules(json &into, const QString &fileText)
{
    // A whole array, as the dialog checks and saves it, gives its items as they
    // are, whatever the parser allows around it (a byte-order mark, say).
    const json whole = json::parse(fileText.toStdString(), nullptr, false);
    if (whole.is_array()) {
        for (const json &item : whole)
            into.push_back(item);
        return true;
    }
    // Otherwise the items as written by hand, with or without their brackets.
    QString advanced = fileText.trimmed();
    if (advanced.startsWith(QLatin1Char('[')) && advanced.endsWith(QLatin1Char(']')))
        advanced = advanced.mid(1, advanced.size() - 2).trimmed();
    return advanced.isEmpty() || appendItems(into, advanced);
}

AdvancedRulesCheck checkAdvancedRules(const QString &text)
{
    if (text.isEmpty())
        return AdvancedRulesCheck::Empty;
    const json decoded = json::parse(text.toStdString(), nullptr, false);
    if (decoded.is_discarded())
        return AdvancedRulesCheck::InvalidJson;
    return decoded.is_array() ? AdvancedRulesCheck::Array : AdvancedRulesCheck::NotArray;
}

} // namespace RouteRulesText
