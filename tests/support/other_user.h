#pragma once
// Another user of this machine, for tests of what one user's programs may do to
// another's: a uid no account uses, taken with setpriv, which only root may do.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <memory>
#include <unistd.h>

namespace testenv {

constexpr uint kOtherUid = 64123;

// Why no other user can be had here; empty when one can.
inline QString otherUserUnavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can run a program as another user, and this test runs as uid %1").arg(::geteuid());
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv (util-linux) is not installed");
    return {};
}

// The program run as the other user (or as another uid no account uses), with
// no groups; its output merged.
inline std::unique_ptr<QProcess> startAsOtherUser(const QString &program, const QStringList &arguments, uint uid = kOtherUid)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    const QString id = QString::number(uid);
    process->start(QStringLiteral("setpriv"),
                   QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program} + arguments);
    return process;
}

// A program of the other user that opens count connections to 127.0.0.1:port,
// sends each an unfinished request head, prints "held N" (those it opened) and
// keeps them all open until it is killed.
inline std::unique_ptr<QProcess> holdConnectionsAsOtherUser(quint16 port, int count, uint uid = kOtherUid)
{
    const QString script = QStringLiteral(
        "trap '' PIPE; ulimit -n %3 2>/dev/null; n=0; i=0; while [ $i -lt %2 ]; do i=$((i+1)); "
        "exec {fd}<>/dev/tcp/127.0.0.1/%1 2>/dev/null || continue; "
        "printf 'GET /health HTTP/1.1\\r\\nHost: 127.0.0.1:%1\\r\\nX-Slow: ' >&$fd 2>/dev/null; n=$((n+1)); done; "
        "echo \"held $n\"; exec sleep 300").arg(port).arg(count).arg(count + 64);
    return startAsOtherUser(QStringLiteral("bash"), {QStringLiteral("-c"), script}, uid);
}

} // namespace testenv
