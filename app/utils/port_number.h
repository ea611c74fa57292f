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

} // namespace PortNumber
