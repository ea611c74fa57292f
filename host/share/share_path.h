#pragma once
#include <QString>
#include <optional>

namespace share {
// The absolute path a request path names inside canonicalRoot, or none when it
// would lead out of it (a ".." segment, a link to elsewhere, a dangling link)
// or names a hidden item ("." first) while those are not served, or is longer
// than a path can be.
std::optional<QString> resolveInsideFolder(const QString &canonicalRoot, const QString &requestPath, bool allowHidden);
// True when path is folder itself or lies below it; a folder of "/" holds everything.
bool isWithin(const QString &folder, const QString &path);
// path below root without a leading "/"; the empty text for root itself.
QString relativeTo(const QString &root, const QString &path);
} // namespace share
