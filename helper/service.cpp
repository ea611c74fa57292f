#include "helper/service.h"

#include "engine/owned_file.h"
#include "helper/log_categories.h"

#include "helper/proxy_server.h"
#include "helper/system_root.h"
#include "host/sm4.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitNoPermission = 77;
constexpr int kExitConfig = 78;
constexpr int kExitBusy = 75;
constexpr const char *kDefaultTokenKey = "Mv7#kQz2!rT9@pLx";

int g_signalFd = -1;

void onSignal(int)
{
    const char byte = 1;
    if (g_signalFd >= 0)
        [[maybe_unused]] auto n = ::write(g_signalFd, &byte, 1);
}

void logLine(const QString &text) { qCInfo(lcKestro).noquote() << text; }

QByteArray tokenKey()
{
    QByteArray key = qEnvironmentVariable("KESTRO_TOKEN_KEY", QLatin1String(kDefaultTokenKey)).toUtf8().left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

std::optional<nlohmann::json> readEnciphered(const QString &path, const QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("cannot read %1").arg(path));
        return std::nullopt;
    }
    const QByteArray cipher = file.readAll().trimmed();
    const QByteArray pw = password.toUtf8();
    const auto plain = sm4::decryptText(std::string_view(cipher.constData(), size_t(cipher.size())), std::string_view(pw.constData(), size_t(pw.size())));
    if (!plain) {
        logLine(QStringLiteral("cannot decipher %1").arg(path));
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(*plain, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        logLine(QStringLiteral("%1 is not a JSON object").arg(path));
        return std::nullopt;
    }
    return json;
}

int intValue(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return 0;
    if (it->is_number_integer())
        return it->get<int>();
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>()).toInt();
    return 0;
}

struct ProxyPlan {
    int socksPort = 0;
    int httpPort = 0;
};

// The first service item that runs a proxy names the SOCKS port and the start configuration.
std::optional<ProxyPlan> readPlan(const QStringList &serviceItems, const QString &machineId, bool *failed)
{
    for (const QString &item : serviceItems) {
        const QStringList fields = item.split(QLatin1Char('*'));
        if (fields.size() != 4 || (fields[0] != "proxy" && fields[0] != "tunproxy"))
            continue;
        const auto start = readEnciphered(fields[3], machineId);
        if (!start || !start->contains("ssrCfgPath") || !(*start)["ssrCfgPath"].is_string()) {
            *failed = true;
            return std::nullopt;
        }
        const auto proxy = readEnciphered(QString::fromStdString((*start)["ssrCfgPath"].get<std::string>()), machineId);
        if (!proxy) {
            *failed = true;
            return std::nullopt;
        }
        ProxyPlan plan;
        plan.socksPort = fields[1].toInt();
        plan.httpPort = intValue(*proxy, "httpPort");
        if (plan.socksPort <= 0 || plan.socksPort > 65535 || plan.httpPort <= 0 || plan.httpPort > 65535 || plan.httpPort == plan.socksPort) {
            logLine(QStringLiteral("unusable ports %1 and %2").arg(plan.socksPort).arg(plan.httpPort));
            *failed = true;
            return std::nullopt;
        }
        return plan;
    }
    return std::nullopt;
}

// Takes the lock, emptied; -1 when another service holds it. Our pid goes in
// only once the command pipe is open and the ports listen (markReady): the host
// reads a pid in the lock as a service ready for commands and traffic.
int takeLock()
{
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = engine::openOwnedRegularFile(path.constData(), O_RDWR | O_CREAT);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool markReady(int lockFd)
{
    const QByteArray pid = QByteArray::number(qint64(::getpid()));
    return ::pwrite(lockFd, pid.constData(), size_t(pid.size()), 0) == pid.size();
}

// Makes the command pipe afresh and holds it open for reading and writing, so
// writers never find it without a reader and we never read an end of file.
int openPipe()
{
    const QByteArray path = QFile::encodeName(pipePath());
    struct stat st = {};
    if (::lstat(path.constData(), &st) == 0 && (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() || !engine::hasOneName(st)))
        ::unlink(path.constData());
    if (::mkfifo(path.constData(), 0600) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || !engine::hasOneName(st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// KESTRO_TIMING_FILE names a file of "name=value" words that tests change between
// starts: "start" (ms before the lock is taken), "stop" (ms between STOP_PROXY and
// the end) and "exit" (the status to end with instead of taking the lock).
int timingValue(const char *name, int fallback)
{
    const QString path = qEnvironmentVariable("KESTRO_TIMING_FILE");
    if (path.isEmpty())
        return fallback;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
    for (const QString &word : QString::fromUtf8(file.read(4096)).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = word.startsWith(prefix) ? word.mid(prefix.size()).toInt(&ok) : 0;
        if (ok)
            return value;
    }
    return fallback;
}

// KESTRO_START_GATE names a file that holds the start before its lock for as long
// as it exists, as a start waiting on something outside would, so that a test can
// act while a start is surely under way. The service writes its pid to the gate's
// name with ".held" added when it arrives and with ".passed" added when it goes
// on: the test knows which process it holds.
void waitAtGate()
{
    const QString gate = qEnvironmentVariable("KESTRO_START_GATE");
    if (gate.isEmpty())
        return;
    const auto mark = [&](const QString &suffix) {
        QFile file(gate + suffix);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(qint64(::getpid())));
    };
    mark(QStringLiteral(".held"));
    QElapsedTimer held;
    held.start();
    // Bounded, so that a test that died leaves no service waiting for good.
    while (QFileInfo::exists(gate) && !held.hasExpired(300000))
        QThread::msleep(20);
    mark(QStringLiteral(".passed"));
}

} // namespace

bool isValidStartToken(const QString &token, const QString &machineId, const QByteArray &key)
{
    QByteArray cipher;
    for (const QString &part : token.split(QLatin1Char(','))) {
        bool ok = false;
        const uint value = part.trimmed().toUInt(&ok, 16);
        if (!ok || value > 0xff || !part.trimmed().startsWith(QLatin1String("0x")))
            return false;
        cipher.append(char(value));
    }
    if (cipher.isEmpty() || cipher.size() % 16 != 0 || key.size() != 16)
        return false;
    sm4::Key k;
    std::memcpy(k.data(), key.constData(), 16);
    const std::string plain = sm4::decryptEcb(std::string_view(cipher.constData(), size_t(cipher.size())), k);
    const std::string text = plain.substr(0, plain.find('\0'));
    const QByteArray mac = machineId.toUtf8();
    // machine id "-" yyyyMMddhhmmss "-rdservice-endif", cut at 127 bytes by the host.
    const std::string stamp = text.size() > size_t(mac.size()) + 1 ? text.substr(size_t(mac.size()) + 1, 14) : std::string();
    const QDateTime when = QDateTime::fromString(QString::fromStdString(stamp), QStringLiteral("yyyyMMddhhmmss"));
    std::string expected = mac.toStdString() + "-" + stamp + "-rdservice-endif";
    if (expected.size() > 127)
        expected.resize(127);
    if (mac.isEmpty() || text != expected)
        return false;
    // A machine id long enough to cut the time stamp leaves nothing to date.
    if (text.size() < size_t(mac.size()) + 15)
        return true;
    return when.isValid() && qAbs(when.secsTo(QDateTime::currentDateTime())) <= 600;
}

int runService(const QStringList &args)
{
    // back-running flag, machine id, item 3, service items..., token
    if (args.size() < 4) {
        logLine(QStringLiteral("service command line too short for a start token"));
        return kExitUsage;
    }
    const QString machineId = args.at(1);
    if (!isValidStartToken(args.last(), machineId, tokenKey())) {
        logLine(QStringLiteral("start token refused"));
        return kExitNoPermission;
    }
    bool configFailed = false;
    const auto plan = readPlan(args.mid(3, args.size() - 4), machineId, &configFailed);
    if (configFailed)
        return kExitConfig;

    // Stands in for a service that is slow to start: it waits this long before taking the lock.
    if (const int delayMs = timingValue("start", qEnvironmentVariableIntValue("KESTRO_LOCK_DELAY_MS")); delayMs > 0)
        QThread::msleep(ulong(delayMs));
    waitAtGate();
    if (const int status = timingValue("exit", -1); status >= 0) {
        logLine(QStringLiteral("ending with status %1 before taking the lock").arg(status));
        return status;
    }
    QDir().mkpath(QFileInfo(lockFilePath()).absolutePath());
    const int lockFd = takeLock();
    if (lockFd < 0) {
        logLine(QStringLiteral("another service holds %1").arg(lockFilePath()));
        return kExitBusy;
    }
    const int pipeFd = openPipe();
    if (pipeFd < 0) {
        logLine(QStringLiteral("cannot open %1: %2").arg(pipePath(), QString::fromLocal8Bit(std::strerror(errno))));
        ::close(lockFd);
        return kExitConfig;
    }

    int signalFds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds);
    g_signalFd = signalFds[1];
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier signalNotifier(signalFds[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, qApp, [] { QCoreApplication::exit(0); });

    std::unique_ptr<ProxyServer> server;
    if (plan) {
        server = std::make_unique<ProxyServer>();
        QString error;
        if (!server->listen(plan->socksPort, plan->httpPort, &error)) {
            logLine(error);
            ::close(pipeFd);
            ::close(lockFd);
            return kExitBusy;
        }
        logLine(QStringLiteral("SOCKS5 on 127.0.0.1:%1, HTTP on 127.0.0.1:%2").arg(plan->socksPort).arg(plan->httpPort));
    }
    if (!markReady(lockFd)) {
        logLine(QStringLiteral("cannot write %1: %2").arg(lockFilePath(), QString::fromLocal8Bit(std::strerror(errno))));
        ::unlink(QFile::encodeName(pipePath()).constData());
        server.reset();
        ::close(pipeFd);
        ::close(lockFd);
        return kExitConfig;
    }

    QByteArray commands;
    QSocketNotifier pipeNotifier(pipeFd, QSocketNotifier::Read);
    QObject::connect(&pipeNotifier, &QSocketNotifier::activated, qApp, [&] {
        char buf[512];
        ssize_t n;
        while ((n = ::read(pipeFd, buf, sizeof buf)) > 0)
            commands.append(buf, int(n));
        if (commands.contains("STOP_PROXY")) {
            logLine(QStringLiteral("STOP_PROXY received"));
            // A slow stop still holds the lock and the ports meanwhile.
            if (const int delayMs = timingValue("stop", 0); delayMs > 0)
                QThread::msleep(ulong(delayMs));
            QCoreApplication::exit(0);
        }
        // Keep only a tail that may still grow into a command.
        if (commands.size() > 4096)
            commands = commands.right(64);
    });

    const int rc = QCoreApplication::exec();
    server.reset();
    ::unlink(QFile::encodeName(pipePath()).constData());
    ::close(pipeFd);
    ::ftruncate(lockFd, 0);
    ::close(lockFd);
    return rc;
}
