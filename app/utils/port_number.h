#pragma once
// The one reading of a port typed as text, for every field that takes one.
#include <QString>

#include <optional>

namespace PortNumber {

// A whole number in decimal digits (a leading "-" allowed) with blanks around it;
// none for anything else. The range is the caller's rule.
std::optional<qint64> parse(const QString &text);
// A port a connection can use, 1 to 65535; none otherwise.
std::optional<int> parseUsable(const QString &text);
// A port field that has a default: the default for a blank text; the number for
// one parse() reads; none for any other text ("abc", "+3128", "8.5", "1234567890"),
// which the caller reports rather than saving the default in its place.
std::optional<qint64> parseOrDefault(const QString &text, qint64 defaultValue);

} // namespace PortNumber
