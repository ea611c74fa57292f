// Request paths of the WebDAV share against a small shared folder that holds a
// hidden file and links inside and outside it: whatever the path, the answer
// is the folder itself or something in it, never a place outside.
#include "host/share/share_path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QString g_root;

void makeFolder()
{
    static QTemporaryDir dir;
    QDir(dir.path()).mkpath("share/sub/deeper");
    QDir(dir.path()).mkpath("outside");
    for (const char *name : {"share/a.txt", "share/.hidden", "share/sub/b.txt", "outside/secret.txt"}) {
        QFile file(dir.path() + "/" + name);
        file.open(QIODevice::WriteOnly);
    }
    QFile::link(dir.path() + "/outside", dir.path() + "/share/out");
    QFile::link(dir.path() + "/share/sub", dir.path() + "/share/in");
    QFile::link(dir.path() + "/nowhere", dir.path() + "/share/dangling");
    g_root = QDir(dir.path() + "/share").canonicalPath();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    makeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool allowHidden = data[0] & 1;
    const QString path = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::optional<QString> found = share::resolveInsideFolder(g_root, path, allowHidden);
    if (found && *found != g_root && !found->startsWith(g_root + QLatin1Char('/')))
        std::abort();
    if (found && QFileInfo::exists(*found)) {
        const QString real = QFileInfo(*found).canonicalFilePath();
        if (real != g_root && !real.startsWith(g_root + QLatin1Char('/')))
            std::abort();
    }
    return 0;
}
