#pragma once
// Strict Base64, the one decoder of the app and the host: the standard alphabet
// and nothing else (no white space, no line breaks, padding only at the end).
#include "engine/export.h"
#include <QByteArray>
#include <QString>
#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// The decoded bytes, or none when the text is not strictly Base64. The empty
// text decodes to no bytes.
inline std::optional<QByteArray> strictBase64(const QString &text)
{
    // A character outside Latin-1 becomes "?", which the decoder refuses too.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace engine

QUORVIX_ENGINE_API_END
