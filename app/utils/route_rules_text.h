#pragma once
// Route rules of the TUN router written as text: the advanced rules file and the
// remote "extern_rules", taken as JSON values only so that no text can change
// the shape of the router's configuration.
#include <QString>

#include <nlohmann/json.hpp>

namespace RouteRulesText {

using json = nlohmann::ordered_json;

// Parses "[" + text + "]" and appends its items to `into`; false (nothing appended) when it does not parse.
bool appendItems(json &into, const QString &text);

// The advanced rules file's text as the router takes it: a leading "[" and a
// trailing "]" come off and the rest is read as items. True when nothing is
// left or the items parse; false (nothing appended) otherwise.
bool appendAdvancedRules(json &into, const QString &fileText);

// What the advanced rules dialog makes of the (trimmed) text it is to save.
enum class AdvancedRulesCheck { Empty, Array, InvalidJson, NotArray };
AdvancedRulesCheck checkAdvancedRules(const QString &text);

} // namespace RouteRulesText
