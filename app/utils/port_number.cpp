#include "utils/port_number.h"

#include <QRegularExpression>

namespace PortNumber {

std::optional<qint64> parse(const QString &text)
{
    // Nine digits at most: no value can overflow, and none is a port anyway.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,9}$"));
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch())
        return std::nullopt;
    return trimmed.toLongLong();
}

std::optional<int> parseUsable(const QString &text)
{
    const std::optional<qint64> value = parse(text);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return int(*value);
}

std::optional<qint64> parseOrDefault(const QString &text, qint64 defaultValue)
{
    if (text.trimmed().isEmpty())
        return defaultValue;
    return parse(text);
}

} // namespace PortNumber
