#pragma once
// A long JSON array (the user's stored server entries) read and written a slice
// at a time, with a turn of the event loop between slices: a thousand entries
// then never hold the window for the time of one whole parse or dump. The text
// passes the gate of outside JSON as a whole (its depth) and item by item.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace JsonArraySlices {

// About this much text is parsed or written between two turns of the event loop.
inline constexpr qsizetype kSliceBytes = 32 * 1024;

// Where each item of the top-level array lies (offset, length), or none when the
// text is not one array: white space (and a byte-order mark) may surround it,
// and the items themselves are not checked.
std::optional<QList<QPair<qsizetype, qsizetype>>> itemSpans(QByteArrayView text);

// The items, parsed through the gate of outside JSON, or none when the text is
// not an array of JSON values or nests deeper than the gate allows.
QCoro::Task<std::optional<nlohmann::ordered_json>> parse(QByteArray text, qsizetype sliceBytes = kSliceBytes);

// The array as compact JSON (UTF-8, non-ASCII unescaped, invalid UTF-8 replaced).
QCoro::Task<std::string> dump(const nlohmann::ordered_json &array, qsizetype sliceBytes = kSliceBytes);

// One turn of the event loop: what is pending (a repaint, a click) runs first.
QCoro::Task<> nextTurn();

} // namespace JsonArraySlices
