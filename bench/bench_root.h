#pragma once
// A private home, XDG folders and system root for one benchmark process, so that
// a run never touches the user's preferences, locks or pipes.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <utility>

namespace bench {

inline void usePrivateRoot(const QTemporaryDir &root)
{
    for (const auto &[var, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_DATA_HOME", "home/.local/share"},
                                   {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_RUNTIME_DIR", "runtime"}, {"QUORVIX_SYSTEM_ROOT", "system"}}) {
        const QString path = root.path() + "/" + sub;
        QDir().mkpath(path);
        qputenv(var, path.toUtf8());
    }
    QFile::setPermissions(root.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("QUORVIX_ENDPOINTS_OFFLINE", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace bench
