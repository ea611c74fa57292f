// How the channel handlers read their arguments, one way for every handler.
#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

namespace host {

// The text the caller sent under key; none when the value is missing or not
// text, so a number or a list is never read as its printed form.
inline std::optional<QString> textArgument(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace host
