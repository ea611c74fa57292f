#include "engine/outside_json.h"

namespace engine {

bool jsonDepthWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            // An unbalanced closer is the parser's to refuse; it never lowers the count below zero.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

namespace {

template <typename Json>
std::optional<Json> parseWithin(std::string_view text, int maxDepth)
{
    if (!jsonDepthWithin(text, maxDepth))
        return std::nullopt;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

} // namespace

std::optional<nlohmann::ordered_json> parseOutsideJson(std::string_view text, int maxDepth)
{
    return parseWithin<nlohmann::ordered_json>(text, maxDepth);
}

std::optional<nlohmann::json> parseOutsideJsonUnordered(std::string_view text, int maxDepth)
{
    return parseWithin<nlohmann::json>(text, maxDepth);
}

std::optional<nlohmann::json> parseOutsideJsonDroppingDeep(std::string_view text, int partDepth,
                                                           const std::function<void(const nlohmann::json &partial)> &dropped,
                                                           int maxDepth)
{
    if (jsonDepthWithin(text, maxDepth))
        return parseOutsideJsonUnordered(text, maxDepth);
    using Event = nlohmann::json::parse_event_t;
    // Set when a container past the limit was refused, until the part holding it
    // (the first container to end at most partDepth levels in) is left out.
    bool tooDeep = false;
    const auto callback = [&](int depth, Event event, nlohmann::json &parsed) {
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            // `depth` containers are open around this one.
            if (depth >= maxDepth) {
                tooDeep = true;
                return false;
            }
            return true;
        case Event::object_end:
        case Event::array_end:
            if (tooDeep && depth <= partDepth) {
                tooDeep = false;
                if (dropped)
                    dropped(parsed);
                return false;
            }
            // The parser removes a member left out only from an object that ends
            // after it; one left out at this object's end is removed here.
            if (event == Event::object_end && parsed.is_object()) {
                for (auto it = parsed.begin(); it != parsed.end();) {
                    if (it->is_discarded())
                        it = parsed.erase(it);
                    else
                        ++it;
                }
            }
            return true;
        default:
            return true;
        }
    };
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), callback, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

QJsonDocument parseOutsideJsonDocument(const QByteArray &text, QJsonParseError *error, int maxDepth)
{
    if (!jsonDepthWithin(std::string_view(text.constData(), size_t(text.size())), maxDepth)) {
        if (error) {
            error->error = QJsonParseError::DeepNesting;
            error->offset = 0;
        }
        return {};
    }
    return QJsonDocument::fromJson(text, error);
}

} // namespace engine
