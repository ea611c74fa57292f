#include "host/share/share_path.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>

namespace share {

bool isWithin(const QString &folder, const QString &path)
{
    if (path == folder)
        return true;
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

QString relativeTo(const QString &root, const QString &path)
{
    if (path == root)
        return {};
    return path.mid(root.endsWith(u'/') ? root.size() : root.size() + 1);
}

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
    const QString prefix = canonicalRoot.endsWith(u'/') ? canonicalRoot : canonicalRoot + u'/';
    const QString path = segments.isEmpty() ? canonicalRoot : prefix + segments.join(u'/');
    // Longer than the system lets a path be, it names nothing that is or can be
    // made; and the walk up below would cost its length once per segment.
    if (QFile::encodeName(path).size() >= PATH_MAX)
        return std::nullopt;

    // The deepest part that exists decides where the path really leads; below it
    // nothing exists, so no link can redirect the rest.
    QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return std::nullopt; // a dangling link would be written through
    while (!info.exists()) {
        const QString up = info.absolutePath();
        if (up == info.absoluteFilePath())
            return std::nullopt; // nothing above it exists: not a place inside the folder
        info = QFileInfo(up);
    }
    if (!isWithin(canonicalRoot, info.canonicalFilePath()))
        return std::nullopt;
    return path;
}

} // namespace share
