#pragma once
// The one way in for JSON from outside the process (HTTP bodies, backend and
// service replies, remote configuration, imported or stored texts that others
// can write). Copying, comparing, dumping and destroying a parsed document
// recurse once per level, so a document nested deeper than the limit is refused
// before it is parsed, like any malformed text.
#include "engine/export.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// Far deeper than any document the system reads, and shallow enough for every
// recursive walk of a parsed document.
inline constexpr int kOutsideJsonDepth = 128;

// Whether the text's arrays and objects nest at most maxDepth deep (a scalar is
// depth 0, "[]" depth 1). Brackets inside strings do not count. Linear, with no
// recursion, and it stops at the first level past the limit.
bool jsonDepthWithin(std::string_view text, int maxDepth = kOutsideJsonDepth);

// The parsed document, or none when the text is not JSON or nests too deep.
std::optional<nlohmann::ordered_json> parseOutsideJson(std::string_view text, int maxDepth = kOutsideJsonDepth);
std::optional<nlohmann::json> parseOutsideJsonUnordered(std::string_view text, int maxDepth = kOutsideJsonDepth);
inline std::optional<nlohmann::ordered_json> parseOutsideJson(QByteArrayView text, int maxDepth = kOutsideJsonDepth)
{
    return parseOutsideJson(std::string_view(text.data(), size_t(text.size())), maxDepth);
}
inline std::optional<nlohmann::json> parseOutsideJsonUnordered(QByteArrayView text, int maxDepth = kOutsideJsonDepth)
{
    return parseOutsideJsonUnordered(std::string_view(text.data(), size_t(text.size())), maxDepth);
}

// For a document made of parts that stand alone (the entries of a list): each
// value partDepth levels in (the root is level 0) that holds something nested
// past the limit is left out whole, and `dropped` sees what had been read of it
// (nested within the limit), so one deep part does not cost the others. Linear,
// and nothing past the limit is ever built. None when the text is not JSON.
std::optional<nlohmann::json> parseOutsideJsonDroppingDeep(std::string_view text, int partDepth,
                                                           const std::function<void(const nlohmann::json &partial)> &dropped,
                                                           int maxDepth = kOutsideJsonDepth);

// QJsonDocument::fromJson behind the same limit: a text nested too deep gives a
// null document and the error QJsonParseError::DeepNesting.
QJsonDocument parseOutsideJsonDocument(const QByteArray &text, QJsonParseError *error = nullptr,
                                       int maxDepth = kOutsideJsonDepth);

} // namespace engine

QUORVIX_ENGINE_API_END
