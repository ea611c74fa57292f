#pragma once
// A damaged preference file: the store's next access finds it unreadable
// (reload() and keys() raise until it is cleared).
#include "engine/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace testenv {

inline bool writeUnreadablePreferences(const QByteArray &bytes)
{
    const QString path = engine::Preferences::instance().filePath();
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    engine::Preferences::instance().setFilePath(path);
    return true;
}

} // namespace testenv
