// kestro: stands in for the privileged helper tool. Answers the version query,
// records the system-proxy commands (nothing on the machine changes) and runs the
// proxy service of the service command line. KESTRO_LOCK_DELAY_MS makes the
// service wait that long before it takes its lock, as a slow start would;
// KESTRO_TIMING_FILE varies that, a slow stop and an early end from start to start;
// KESTRO_START_GATE holds the start before its lock while the file it names exists.
#include "engine/owned_file.h"
#include "helper/log_categories.h"
#include "helper/service.h"
#include "helper/system_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

// Both files lie at fixed names in /tmp, where any user may have put a link.
bool writeOwnedFile(const QString &path, const QByteArray &bytes, int mode)
{
    const int fd = engine::openOwnedRegularFile(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | mode);
    if (fd < 0) {
        qCWarning(lcKestro, "refusing %s: not a file of ours", qPrintable(path));
        return false;
    }
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written;
}

int recordSystemProxy(const QStringList &args)
{
    // on|off, HTTP|SOCKS|PAC, address, HTTP port
    if (args.size() != 4 || (args[1] != "HTTP" && args[1] != "SOCKS" && args[1] != "PAC")) {
        std::fprintf(stderr, "usage: kestro on|off HTTP|SOCKS|PAC <address> <port>\n");
        return 2;
    }
    const bool on = args[0] == "on";
    QDir().mkpath(QFileInfo(systemProxyLogPath()).absolutePath());
    if (!writeOwnedFile(systemProxyLogPath(), args.join(' ').toUtf8() + '\n', O_APPEND))
        return 1;
    // The desktop's proxy mode as GNOME names it.
    if (!writeOwnedFile(systemProxyStatePath(), !on ? "none\n" : args[1] == "PAC" ? "auto\n" : "manual\n", O_TRUNC))
        return 1;
    std::printf("system proxy %s: %s %s %s\n", on ? "on" : "off", qPrintable(args[1]), qPrintable(args[2]), qPrintable(args[3]));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.size() == 2 && args[0] == "-v" && args[1] == "0") {
        std::printf("1.0.5\n");
        return 0;
    }
    if (!args.isEmpty() && (args[0] == "on" || args[0] == "off"))
        return recordSystemProxy(args);
    if (!args.isEmpty() && args[0] == "service") {
        QCoreApplication app(argc, argv);
        return runService(args.mid(1));
    }
    std::fprintf(stderr, "usage: kestro -v 0 | on|off ... | service <args> <token>\n");
    return 2;
}
