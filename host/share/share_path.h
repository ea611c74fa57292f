#pragma once
#include <QString>
#include <optional>

namespace share {
// The absolute path a request path names inside canonicalRoot, or none when it
// would lead out of it (a ".." segment, a link to elsewhere, a dangling link)
// or names a hidden item ("." first) while those are not served.
std::optional<QString> resolveInsideFolder(const QString &canonicalRoot, const QString &requestPath, bool allowHidden);
} // namespace share
