// The advanced rules file (the user's text) and "extern_rules" (the remote
// configuration's) as the TUN router configuration takes them: only as JSON
// values appended to the route rules, never changing what was there before;
// and every text the advanced rules dialog accepts as a JSON array reaches the
// router as exactly that array's rules.
#include "fuzz_support.h"
#include "utils/route_rules_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using RouteRulesText::json;

namespace {

const json kBefore = {{"ip_is_private", true}, {"outbound", "direct"}};

json tail()
{
    json out = json::array();
    out.push_back(kBefore);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    json items = tail();
    if (RouteRulesText::appendItems(items, text)) {
        if (items.at(0) != kBefore)
            std::abort();
    } else if (items != tail()) {
        std::abort();
    }

    // The dialog saves the trimmed text, and the file gives it back trimmed.
    const QString saved = text.trimmed();
    json advanced = tail();
    const bool taken = RouteRulesText::appendAdvancedRules(advanced, saved);
    if (advanced.at(0) != kBefore || (!taken && advanced != tail()))
        std::abort();
    if (RouteRulesText::checkAdvancedRules(saved) == RouteRulesText::AdvancedRulesCheck::Array) {
        json expected = tail();
        for (const json &rule : json::parse(saved.toStdString()))
            expected.push_back(rule);
        if (!taken || advanced != expected)
            std::abort();
    }
    return 0;
}
