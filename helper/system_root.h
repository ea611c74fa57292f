#pragma once
// The helper's fixed paths, under QUORVIX_SYSTEM_ROOT like the host's.
#include <QString>

inline QString systemPath(const QString &absolutePath)
{
    QString root = qEnvironmentVariable("QUORVIX_SYSTEM_ROOT");
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + absolutePath;
}

inline QString lockFilePath() { return systemPath(QStringLiteral("/tmp/kestro_service.lock")); }
inline QString pipePath() { return systemPath(QStringLiteral("/tmp/kestro_ipc_pipe")); }
// Every system-proxy command line, one a line, and the resulting desktop proxy mode.
inline QString systemProxyLogPath() { return systemPath(QStringLiteral("/tmp/kestro_system_proxy.log")); }
inline QString systemProxyStatePath() { return systemPath(QStringLiteral("/tmp/kestro_system_proxy.state")); }
