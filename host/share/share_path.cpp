#include "host/share/share_path.h"

#include <QFileInfo>
#include <QStringList>

namespace share {

std::optional<QString> resolveInsideFolder(const QString &canonicalRoot, const QString &requestPath, bool allowHidden)
{
    if (canonicalRoot.isEmpty() || requestPath.contains(QChar(0)))
        return std::nullopt;
    QStringList segments;
    for (const QString &segment : requestPath.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u"." || segment == u"..")
            return std::nullopt;
        if (!allowHidden && segment.startsWith(u'.'))
            return std::nullopt;
        segments.append(segment);
    }
    const QString path = segments.isEmpty() ? canonicalRoot : canonicalRoot + u'/' + segments.join(u'/');

    // The deepest part that exists decides where the path really leads; below it
    // nothing exists, so no link can redirect the rest.
    QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return std::nullopt; // a dangling link would be written through
    while (!info.exists())
        info = QFileInfo(info.absolutePath());
    const QString canonical = info.canonicalFilePath();
    if (canonical != canonicalRoot && !canonical.startsWith(canonicalRoot + u'/'))
        return std::nullopt;
    return path;
}

} // namespace share
