#include "utils/route_rules_text.h"

#include "engine/outside_json.h"

namespace RouteRulesText {

namespace {

// Rule texts come from the remote configuration and from a file anyone may
// edit: nested past the limit they are not JSON rules, and are never copied.
std::optional<json> parseRuleText(const std::string &text, int maxDepth = engine::kOutsideJsonDepth)
{
    return engine::parseOutsideJson(std::string_view(text), maxDepth);
}

} // namespace

bool appendItems(json &into, const QString &text)
{
    // The brackets added around the items are not a level of theirs.
    const std::optional<json> parsed = parseRuleText("[" + text.toStdString() + "]", engine::kOutsideJsonDepth + 1);
    if (!parsed)
        return false;
    for (const json &item : *parsed)
        into.push_back(item);
    return true;
}

bool appendAdvancedRules(json &into, const QString &fileText)
{
    const std::string text = fileText.toStdString();
    // The limit holds for the text as written, brackets or none.
    if (!engine::jsonDepthWithin(text))
        return false;
    // A whole array, as the dialog checks and saves it, gives its items as they
    // are, whatever the parser allows around it (a byte-order mark, say).
    const std::optional<json> whole = parseRuleText(text);
    if (whole && whole->is_array()) {
        for (const json &item : *whole)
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
    const std::optional<json> decoded = parseRuleText(text.toStdString());
    if (!decoded)
        return AdvancedRulesCheck::InvalidJson;
    return decoded->is_array() ? AdvancedRulesCheck::Array : AdvancedRulesCheck::NotArray;
}

} // namespace RouteRulesText
