#include "utils/json_array_slices.h"

#include "engine/outside_json.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace JsonArraySlices {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

qsizetype skipSpace(QByteArrayView text, qsizetype i)
{
    while (i < text.size() && isJsonSpace(text.at(i)))
        ++i;
    return i;
}

// The end of the value that starts at i: past its closing bracket or quote, or
// at the first separator for a bare word or number. -1 when the text ends first.
qsizetype valueEnd(QByteArrayView text, qsizetype i)
{
    const char first = text.at(i);
    if (first != '[' && first != '{' && first != '"') {
        while (i < text.size() && !isJsonSpace(text.at(i)) && text.at(i) != ',' && text.at(i) != ']')
            ++i;
        return i;
    }
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                inString = false;
                if (depth == 0)
                    return i + 1;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return -1;
}

} // namespace

std::optional<QList<QPair<qsizetype, qsizetype>>> itemSpans(QByteArrayView text)
{
    qsizetype i = 0;
    if (text.startsWith("\xEF\xBB\xBF"))
        i = 3;
    i = skipSpace(text, i);
    if (i >= text.size() || text.at(i) != '[')
        return std::nullopt;
    i = skipSpace(text, i + 1);
    QList<QPair<qsizetype, qsizetype>> spans;
    if (i < text.size() && text.at(i) == ']') {
        if (skipSpace(text, i + 1) != text.size())
            return std::nullopt;
        return spans;
    }
    while (i < text.size()) {
        const qsizetype end = valueEnd(text, i);
        if (end < 0 || end == i)
            return std::nullopt;
        spans.append({i, end - i});
        i = skipSpace(text, end);
        if (i >= text.size())
            return std::nullopt;
        if (text.at(i) == ']')
            return skipSpace(text, i + 1) == text.size() ? std::optional(spans) : std::nullopt;
        if (text.at(i) != ',')
            return std::nullopt;
        i = skipSpace(text, i + 1);
    }
    return std::nullopt;
}

QCoro::Task<> nextTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

QCoro::Task<std::optional<nlohmann::ordered_json>> parse(QByteArray text, qsizetype sliceBytes)
{
    const std::string_view whole(text.constData(), size_t(text.size()));
    if (!engine::jsonDepthWithin(whole))
        co_return std::nullopt;
    const std::optional<QList<QPair<qsizetype, qsizetype>>> spans = itemSpans(text);
    if (!spans)
        co_return std::nullopt;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    qsizetype sinceTurn = 0;
    for (const auto &[offset, length] : *spans) {
        // Each item one level below the array that holds it.
        std::optional<nlohmann::ordered_json> item =
            engine::parseOutsideJson(whole.substr(size_t(offset), size_t(length)), engine::kOutsideJsonDepth - 1);
        if (!item)
            co_return std::nullopt;
        items.push_back(std::move(*item));
        sinceTurn += length;
        if (sinceTurn >= sliceBytes) {
            sinceTurn = 0;
            co_await nextTurn();
        }
    }
    co_return items;
}

QCoro::Task<std::string> dump(const nlohmann::ordered_json &array, qsizetype sliceBytes)
{
    std::string out = "[";
    qsizetype sinceTurn = 0;
    bool first = true;
    for (const auto &item : array) {
        if (!first)
            out += ',';
        first = false;
        const std::string text = item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += text;
        sinceTurn += qsizetype(text.size());
        if (sinceTurn >= sliceBytes) {
            sinceTurn = 0;
            co_await nextTurn();
        }
    }
    out += ']';
    co_return out;
}

} // namespace JsonArraySlices
