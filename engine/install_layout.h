#pragma once
// Where the program's own libraries lie: beside the program in a build tree, or
// in <prefix>/lib/quorvix when installed with the program in <prefix>/bin.
// Header-only, since the program itself links nothing but Qt.
#include "engine/export.h"
#include <QDir>
#include <QFileInfo>
#include <QString>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// The program's folder, also before the application object exists.
inline QString programFolder() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(); }

// The library's path beside the program, else in the installed library folder
// when it is there; beside the program again when neither holds it, so an
// error names the build tree's place.
inline QString programLibraryPath(const QString &fileName)
{
    const QDir here(programFolder());
    const QString beside = here.absoluteFilePath(fileName);
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(here.absoluteFilePath(QStringLiteral("../lib/quorvix/") + fileName));
    return QFileInfo::exists(installed) ? installed : beside;
}

} // namespace engine

QUORVIX_ENGINE_API_END
