#include "host/helper_control/process_starter.h"

#include "engine/owned_file.h"
#include "engine/system_paths.h"
#include "host/helper_control/child_reaper.h"
#include "host/helper_control/command_runner.h"
#include "host/helper_control/process_monitor.h"
#include "host/log_categories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kCheckTimeoutMs = 10000;
constexpr int kInstallAsRootTimeoutMs = 60000;
// pkexec waits for the user to authorise.
constexpr int kInstallPromptTimeoutMs = 300000;

// How long a stop waits for the service to end after the pipe command.
constexpr int kPipeStopWaitMs = 1000;
// stopProcess gives SIGTERM a second before SIGKILL.
constexpr int kSignalStopWaitMs = 2500;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template<typename Condition>
bool waitUntil(Condition condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        sleepMs(10);
    }
    return true;
}

bool isAlive(pid_t pid) { return pid > 0 && ChildReaper::instance().isAlive(pid); }

void reportStartFailure(ProcessStarter::StartFailure *failure, const QString &reason, std::optional<int> exitStatus = std::nullopt)
{
    qCInfo(lcHostHelper).noquote() << reason;
    if (failure)
        *failure = ProcessStarter::StartFailure{reason, exitStatus};
}

// An exit code, or 128 plus the signal, as a shell reports it.
std::optional<int> exitStatusOf(std::optional<int> waitStatus)
{
    if (!waitStatus || *waitStatus < 0)
        return std::nullopt;
    if (WIFEXITED(*waitStatus))
        return WEXITSTATUS(*waitStatus);
    if (WIFSIGNALED(*waitStatus))
        return 128 + WTERMSIG(*waitStatus);
    return std::nullopt;
}

using engine::isOwnedFile;
using engine::ownedByUsOrRoot;

// Whether a flock is held on the file, read from the kernel's list of locks, so
// that asking never takes the lock itself: a service that tried to take it in
// that moment would find it held and give up its start. Empty where the list
// cannot be read.
std::optional<bool> flockHeldOn(const struct stat &st)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:131 0 EOF"; a waiter's line has "->" after the number.
    const QByteArray device = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
                              + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 6 && words.at(1) == "FLOCK" && words.at(5) == device)
            return true;
    }
    return false;
}

} // namespace

ProcessStarter &ProcessStarter::sharedInstance()
{
    static ProcessStarter *starter = new ProcessStarter;
    return *starter;
}

QString ProcessStarter::toolPath() { return engine::systemPath(QStringLiteral("/Library/Application Support/Morvane/kestro")); }
QString ProcessStarter::lockFilePath() { return engine::systemPath(QStringLiteral("/tmp/kestro_service.lock")); }
QString ProcessStarter::pipePath() { return engine::systemPath(QStringLiteral("/tmp/kestro_ipc_pipe")); }

QString ProcessStarter::resourcesFolder()
{
    const QString fromEnv = qEnvironmentVariable("QUORVIX_RESOURCES_DIR");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString installed = QDir::cleanPath(appDir + QStringLiteral("/../share/quorvix"));
    if (QFileInfo::exists(installed + QStringLiteral("/install_helper.sh")))
        return installed;
    return appDir;
}

QString ProcessStarter::installScriptPath() { return resourcesFolder() + QStringLiteral("/install_helper.sh"); }

QString ProcessStarter::expectedArchitecture()
{
#if defined(__x86_64__)
    return QStringLiteral("x86-64");
#elif defined(__aarch64__)
    return QStringLiteral("aarch64");
#elif defined(__arm__)
    return QStringLiteral("ARM");
#elif defined(__riscv)
    return QStringLiteral("RISC-V");
#else
    return QStringLiteral("unknown");
#endif
}

bool ProcessStarter::isSysconfVersionOK()
{
    const QString tool = toolPath();
    const QFileInfo info(tool);
    if (!info.exists()) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Helper file does not exist: %1").arg(tool);
        return false;
    }
    if (!info.isReadable()) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("⚠️ Helper file is not readable: %1").arg(tool);
        return false;
    }
    const CommandResult file = runCommand(QStringLiteral("/usr/bin/file"), {QStringLiteral("-b"), tool}, kCheckTimeoutMs, true);
    if (!file.started) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Failed to check helper architecture: %1").arg(file.errorText);
        return false;
    }
    if (file.exitCode != 0) {
        qCInfo(lcHostHelper).noquote() << "⚠️ file command failed (possibly permission issue)";
        return false;
    }
    const QString description = QString::fromUtf8(file.output);
    const QString arch = expectedArchitecture();
    if (!description.contains(arch, Qt::CaseInsensitive)) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("✗ Architecture mismatch: helper does not support %1").arg(arch);
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Helper info: %1").arg(description);
        return false;
    }
    qCInfo(lcHostHelper).noquote() << QStringLiteral("✓ Helper architecture check passed: %1").arg(description.trimmed());

    qCInfo(lcHostHelper).noquote() << "Checking helper version...";
    const CommandResult version = runCommand(tool, {QStringLiteral("-v"), QStringLiteral("0")}, kCheckTimeoutMs);
    if (!version.started || version.timedOut) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Failed to check helper architecture: %1").arg(version.errorText);
        return false;
    }
    const QString raw = QString::fromUtf8(version.output);
    if (raw.trimmed() != QLatin1String(kExpectedVersion)) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Sysconf version mismatch: expected %1, got %2").arg(QLatin1String(kExpectedVersion), raw.trimmed());
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Raw output: %1").arg(raw);
        return false;
    }
    return true;
}

bool ProcessStarter::installHelper() { return isSysconfVersionOK() || installHelperMust(); }

bool ProcessStarter::isInstallScriptSafe(const QString &script, QString *why)
{
    const QFileInfo info(script);
    const QString file = info.canonicalFilePath();
    if (file.isEmpty()) {
        *why = script + QStringLiteral(" not found");
        return false;
    }
    for (const QString &path : {file, QFileInfo(file).absolutePath()}) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            *why = QStringLiteral("cannot check %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!ownedByUsOrRoot(st)) {
            *why = QStringLiteral("%1 belongs to another user").arg(path);
            return false;
        }
        if (st.st_mode & (S_IWGRP | S_IWOTH)) {
            *why = QStringLiteral("%1 is writable by group or others").arg(path);
            return false;
        }
    }
    return true;
}

QStringList ProcessStarter::installCommandLine(const QString &script, bool asRoot)
{
    // pkexec clears the environment, so the system root is the script's argument.
    QStringList line;
    if (!asRoot)
        line << QStringLiteral("pkexec");
    line << script;
    if (!engine::systemRoot().isEmpty())
        line << engine::systemRoot();
    return line;
}

bool ProcessStarter::installHelperMust()
{
    const QString script = installScriptPath();
    qCInfo(lcHostHelper).noquote() << QStringLiteral("run install script: %1").arg(script);
    if (!QFileInfo(script).isFile()) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("installation failure: %1 not found").arg(script);
        return false;
    }
    QString why;
    if (!isInstallScriptSafe(script, &why)) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("installation failure: refused to run the script as root: %1").arg(why);
        return false;
    }
    const bool asRoot = ::geteuid() == 0;
    QStringList line = installCommandLine(QFileInfo(script).canonicalFilePath(), asRoot);
    const QString program = line.takeFirst();
    const CommandResult result = runCommand(program, line, asRoot ? kInstallAsRootTimeoutMs : kInstallPromptTimeoutMs);
    if (!result.succeeded()) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("installation failure: %1 %2").arg(result.errorText, QString::fromUtf8(result.errorOutput).trimmed());
        return false;
    }
    qCInfo(lcHostHelper).noquote() << "installation success";
    return true;
}

bool ProcessStarter::isHelperProcessRunning()
{
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !isOwnedFile(st, S_IFREG)) {
        qCWarning(lcHostHelper).noquote() << "Lock file is not a regular file of this user or root; ignoring it";
        ::close(fd);
        return false;
    }
    const std::optional<bool> held = flockHeldOn(st);
    if (held == false) {
        ::close(fd);
        return false;
    }
    if (!held && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return false;
    }
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, 31, 0);
    ::close(fd);
    if (n <= 0)
        return false;
    bool ok = false;
    const int pid = QByteArray(buf, int(n)).trimmed().toInt(&ok);
    if (!ok || pid <= 0 || !ChildReaper::instance().isAlive(pid))
        return false;
    _helperPid = pid;
    return true;
}

bool ProcessStarter::startHelperAndChildsProcess(const QStringList &arguments, StartFailure *failure)
{
    QStringList list{QStringLiteral("service")};
    list.append(arguments);
    auto &monitor = ProcessMonitor::sharedInstance();
    const QString key = QLatin1String(kProcessKey);
    if (isHelperProcessRunning()) {
        // Ours, from this very command line: already what was asked for. Any other
        // service would run with settings this start does not carry.
        const auto record = monitor.getProcessInfo(key);
        if (record && !record->isExiting && record->pid == _helperPid && record->arguments == list)
            return true;
        reportStartFailure(failure, QStringLiteral("A helper service started with another command line is running (PID %1)").arg(_helperPid.load()));
        return false;
    }
    const QString tool = toolPath();
    if (!QFileInfo::exists(tool)) {
        reportStartFailure(failure, QStringLiteral("Helper executable not found: %1").arg(tool));
        return false;
    }
    // One of ours still without the lock (a slow start, or a restart) would be
    // taken for this one by the supervisor: it goes first.
    if (const auto record = monitor.getProcessInfo(key); record && isAlive(record->pid)) {
        monitor.stopProcess(key);
        if (!waitUntil([pid = record->pid] { return !isAlive(pid); }, kSignalStopWaitMs)) {
            reportStartFailure(failure, QStringLiteral("Helper process %1 did not end").arg(record->pid));
            return false;
        }
    }
    ProcessMonitorError error;
    if (!monitor.startProcess(key, tool, list, true, &error)) {
        reportStartFailure(failure, QStringLiteral("Failed to start helper process via ProcessMonitor: %1").arg(error.description));
        return false;
    }
    pid_t child = -1;
    if (const auto info = monitor.getProcessInfo(key))
        child = info->pid;
    _helperPid = child;
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Started helper process with PID: %1 (managed by ProcessMonitor)").arg(child);
    // Callers read the lock and the pipe next: answer once the service holds them.
    const bool settled = waitUntil([&] { return (isHelperProcessRunning() && _helperPid == child) || !isAlive(child); }, kLockWaitMs);
    if (!isAlive(child)) {
        // It ended on its own (a configuration it cannot read, a port it cannot
        // take): a failed start, not a crash to restart.
        const std::optional<int> status = exitStatusOf(ChildReaper::instance().exitStatus(child));
        monitor.stopProcess(key);
        _helperPid = -1;
        reportStartFailure(failure,
             status ? QStringLiteral("Helper process %1 ended during its start with status %2").arg(child).arg(*status)
                    : QStringLiteral("Helper process %1 ended during its start").arg(child),
             status);
        return false;
    }
    if (!settled) {
        // Half started: it would come up later with nobody expecting it.
        monitor.stopProcess(key);
        waitUntil([&] { return !isAlive(child); }, kSignalStopWaitMs);
        _helperPid = -1;
        reportStartFailure(failure, QStringLiteral("Helper process %1 did not take its lock within %2 ms; ended it").arg(child).arg(kLockWaitMs));
        return false;
    }
    _helperPid = child;
    return true;
}

bool ProcessStarter::isServiceSupervised()
{
    const auto record = ProcessMonitor::sharedInstance().getProcessInfo(QLatin1String(kProcessKey));
    return record && !record->isExiting && record->autoRestart;
}

bool ProcessStarter::anyServiceRuns()
{
    if (isHelperProcessRunning())
        return true;
    const auto record = ProcessMonitor::sharedInstance().getProcessInfo(QLatin1String(kProcessKey));
    return record && isAlive(record->pid);
}

bool ProcessStarter::startProxyAllOnce(const QStringList &arguments, StartFailure *failure)
{
    bool stopped = false;
    for (int i = 0; i < 20 && !stopped; ++i) {
        stopped = !anyServiceRuns();
        if (!stopped)
            sleepMs(50);
    }
    if (!stopped) {
        stopHelperAndProxy();
        for (int i = 0; i < 40 && !stopped; ++i) {
            stopped = !anyServiceRuns();
            if (!stopped)
                sleepMs(50);
        }
        if (!stopped) {
            reportStartFailure(failure, QStringLiteral("Failed to stop helper process"));
            return false;
        }
    }
    return startHelperAndChildsProcess(arguments, failure);
}

bool ProcessStarter::stopHelperAndProxy()
{
    auto &monitor = ProcessMonitor::sharedInstance();
    const QString key = QLatin1String(kProcessKey);
    const pid_t locked = isHelperProcessRunning() ? pid_t(_helperPid.load()) : -1;
    // The service we started may not have taken its lock yet: it is ours to end all the same.
    const auto record = monitor.getProcessInfo(key);
    const pid_t child = record && isAlive(record->pid) ? record->pid : -1;
    if (locked <= 0 && child <= 0) {
        // A restart still waiting for its turn is called off too.
        if (record) {
            monitor.markProcessExiting(key);
            // The restart may have launched its child between the look and the mark.
            if (const auto restarted = monitor.getProcessInfo(key); restarted && isAlive(restarted->pid)) {
                monitor.stopProcess(key);
                const pid_t pid = restarted->pid;
                if (!waitUntil([pid] { return !isAlive(pid); }, kSignalStopWaitMs)) {
                    qCInfo(lcHostHelper).noquote() << "Helper process did not end";
                    return false;
                }
                return true;
            }
        }
        qCInfo(lcHostHelper).noquote() << "Helper process is not running";
        return false;
    }
    monitor.markProcessExiting(key);
    const auto gone = [&] { return !isAlive(locked) && !isAlive(child); };
    if (locked <= 0 || !_sendIPCCommand(QStringLiteral("STOP_PROXY")) || !waitUntil(gone, kPipeStopWaitMs))
        monitor.stopProcess(key);
    if (!waitUntil(gone, kSignalStopWaitMs)) {
        qCInfo(lcHostHelper).noquote() << "Helper process did not end";
        return false;
    }
    return true;
}

bool ProcessStarter::isPortInUse(int port)
{
    if (port < 1 || port > 65535) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Invalid port number: %1").arg(port);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Failed to create socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool inUse = false;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        inUse = true;
    } else if (errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, 100) == 1 && (pfd.revents & POLLOUT)) {
            int soError = 0;
            socklen_t len = sizeof soError;
            inUse = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0;
        }
    }
    ::close(fd);
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Port %1 check: %2").arg(port).arg(inUse ? QStringLiteral("IN USE") : QStringLiteral("AVAILABLE"));
    return inUse;
}

bool ProcessStarter::startProxy(const QString &configPath)
{
    if (configPath.isEmpty()) {
        qCInfo(lcHostHelper).noquote() << "Invalid config path";
        return false;
    }
    if (!isHelperProcessRunning()) {
        qCInfo(lcHostHelper).noquote() << "Helper process is not running, starting it first...";
        if (!startHelperAndChildsProcess({})) {
            qCInfo(lcHostHelper).noquote() << "Failed to start helper process";
            return false;
        }
    }
    return _sendIPCCommand(QStringLiteral("START_PROXY %1").arg(configPath));
}

bool ProcessStarter::_sendIPCCommand(const QString &command)
{
    if (command.isEmpty()) {
        qCInfo(lcHostHelper).noquote() << "Invalid IPC command";
        return false;
    }
    const QByteArray path = QFile::encodeName(pipePath());
    struct stat st = {};
    if (::lstat(path.constData(), &st) != 0) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("IPC pipe does not exist: %1").arg(QString::fromLocal8Bit(path));
        sleepMs(500);
        if (::lstat(path.constData(), &st) != 0) {
            qCInfo(lcHostHelper).noquote() << "IPC pipe still does not exist after waiting";
            return false;
        }
    }
    if (!isOwnedFile(st, S_IFIFO)) {
        qCWarning(lcHostHelper).noquote() << "IPC pipe is not a FIFO of this user or root; not writing to it";
        return false;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Failed to open IPC pipe: %1 (errno: %2)").arg(QString::fromLocal8Bit(std::strerror(err))).arg(err);
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Pipe stat - mode: %1, uid: %2, gid: %3").arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid);
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Current process - uid: %1, gid: %2, euid: %3, egid: %4")
                                 .arg(::getuid()).arg(::getgid()).arg(::geteuid()).arg(::getegid());
        return false;
    }
    // The path may have been swapped between the look and the open.
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !isOwnedFile(opened, S_IFIFO)) {
        ::close(fd);
        qCWarning(lcHostHelper).noquote() << "IPC pipe is not a FIFO of this user or root; not writing to it";
        return false;
    }
    const QByteArray bytes = command.toUtf8();
    const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Failed to write to IPC pipe: %1").arg(QString::fromLocal8Bit(std::strerror(err)));
        return false;
    }
    if (n != bytes.size()) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Partial write to IPC pipe: %1/%2 bytes").arg(n).arg(bytes.size());
        return false;
    }
    return true;
}
