// The one way in for JSON from outside: whatever the text, nothing nested past
// the limit comes out (so copying, comparing and writing what comes out is
// safe), the depth check agrees with the parse, and the three forms agree on
// what they take. A document that drops its deep parts keeps the rest as is.
#include "engine/outside_json.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// The nesting of a parsed value, without recursion.
template <typename Json>
int depthOf(const Json &root)
{
    int deepest = 0;
    std::vector<std::pair<const Json *, int>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const Json &child : *value)
            stack.push_back({&child, depth + 1});
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // A small limit too, so that the limit itself is reached by small inputs.
    for (const int limit : {engine::kOutsideJsonDepth, 3}) {
        const bool within = engine::jsonDepthWithin(text, limit);
        const auto ordered = engine::parseOutsideJson(text, limit);
        const auto unordered = engine::parseOutsideJsonUnordered(text, limit);
        check(ordered.has_value() == unordered.has_value());
        check(!ordered || within);
        if (ordered) {
            check(depthOf(*ordered) <= limit);
            // What came out can be written and read back the same.
            const std::string written = ordered->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            const auto again = engine::parseOutsideJson(std::string_view(written), limit);
            check(again.has_value());
            if (written == ordered->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::ignore))
                check(*again == *ordered);
        }
        QJsonParseError error{};
        const QJsonDocument document = engine::parseOutsideJsonDocument(QByteArray(text.data(), qsizetype(size)), &error, limit);
        if (!within)
            check(document.isNull() && error.error == QJsonParseError::DeepNesting);
        // Qt takes only an object or an array as a document.
        if (!document.isNull())
            check(within);

        int dropped = 0;
        const auto kept = engine::parseOutsideJsonDroppingDeep(
            text, 1, [&dropped](const nlohmann::json &partial) {
                ++dropped;
                (void)partial.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            },
            limit);
        if (kept) {
            check(depthOf(*kept) <= limit);
            (void)nlohmann::json(*kept).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            // Nothing is dropped from a document within the limit, and it reads as the plain parse.
            if (within)
                check(dropped == 0 && unordered && *kept == *unordered);
        }
        if (unordered)
            check(kept.has_value());
    }
    return 0;
}
