#include "engine/system_paths.h"

#include <QDir>

namespace engine {

QString systemRoot()
{
    QString root = qEnvironmentVariable("QUORVIX_SYSTEM_ROOT");
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root;
}

QString systemPath(const QString &absolutePath)
{
    const QString root = systemRoot();
    if (root.isEmpty())
        return absolutePath;
    return root + (absolutePath.startsWith(QLatin1Char('/')) ? absolutePath : QLatin1Char('/') + absolutePath);
}

} // namespace engine
