#include "engine/whole_file.h"

#include <QSaveFile>

namespace engine {

QString writeWholeFile(const QString &path, QByteArrayView bytes, QFileDevice::Permissions permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (permissions && !file.setPermissions(permissions))
        return file.errorString();
    // A write that fails only when the buffer is flushed is seen by flush(), not by commit().
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("the write was cut short") : error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace engine
