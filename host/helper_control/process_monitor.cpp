#include "host/helper_control/process_monitor.h"

#include "host/helper_control/child_reaper.h"
#include "host/helper_control/output_capture.h"
#include "host/legacy/host_settings.h"
#include "host/log_categories.h"
#include "host/sm4.h"

#include <QDebug>
#include <QFileInfo>
#include <QThreadPool>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

void setError(ProcessMonitorError *error, int code, const QString &description)
{
    if (error)
        *error = ProcessMonitorError{code, description};
}

struct Launch {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    int error = 0;
};

// posix_spawn, so the launch is safe in a threaded process; the child gets the
// default signal dispositions and an empty mask, and no stdin.
Launch spawnChild(const QString &path, const QStringList &arguments)
{
    Launch launch;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        launch.error = errno;
        return launch;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        launch.error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return launch;
    }
    const QByteArray program = QFile::encodeName(path);
    std::vector<QByteArray> storage{program};
    for (const QString &arg : arguments)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawn(&launch.pid, program.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        launch.error = rc;
        launch.pid = -1;
        ::close(out[0]);
        ::close(err[0]);
        return launch;
    }
    launch.outFd = out[0];
    launch.errFd = err[0];
    return launch;
}

} // namespace

ProcessMonitor &ProcessMonitor::sharedInstance()
{
    // Lives until the program ends: the forced-kill waits and the queue refer to it.
    static ProcessMonitor *monitor = new ProcessMonitor;
    return *monitor;
}

ProcessMonitor::ProcessMonitor()
{
    // Children are waited on, not polled: an end wakes the queue, nothing else does.
    _monitorQueue = std::make_unique<SerialQueue>(kQueueLabel, std::chrono::milliseconds(0), nullptr);
    _exitWatch = std::make_unique<ChildExitWatch>([this] { _monitorQueue->post([this] { _onTick(); }); });
}

ProcessMonitor::~ProcessMonitor()
{
    stopAllProcesses();
    _exitWatch.reset();
    _monitorQueue.reset();
}

bool ProcessMonitor::_isProcessRunning(pid_t pid) { return ChildReaper::instance().isAlive(pid); }

bool ProcessMonitor::startProcess(const QString &processKey, const QString &executablePath, const QStringList &arguments, bool autoRestart,
                                  ProcessMonitorError *error)
{
    return _startProcess(processKey, executablePath, arguments, autoRestart, error, nullptr);
}

bool ProcessMonitor::_startProcess(const QString &processKey, const QString &executablePath, const QStringList &arguments, bool autoRestart,
                                   ProcessMonitorError *error, const Record &replacing)
{
    if (processKey.isEmpty() || executablePath.isEmpty()) {
        setError(error, ProcessMonitorError::InvalidArguments, QStringLiteral("Invalid processKey or executablePath"));
        return false;
    }
    // An ending predecessor may still hold its resources: give it up to 10 s.
    for (int round = 0; round < 100 && !replacing; ++round) {
        pid_t pid = -1;
        bool exiting = false;
        {
            std::lock_guard lock(_lock);
            auto it = _processes.find(processKey);
            if (it != _processes.end()) {
                pid = it->second->pid;
                exiting = it->second->isExiting;
            }
        }
        if (!_isProcessRunning(pid))
            break;
        if (!exiting) {
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' is already running").arg(processKey);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::unique_lock lock(_lock);
    qint64 restartCount = 0;
    auto it = _processes.find(processKey);
    if (replacing) {
        // A stop or an exit mark during the restart delay cancels the restart.
        if (it == _processes.end() || it->second != replacing || replacing->isExiting || !replacing->autoRestart) {
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Restart of '%1' cancelled").arg(processKey);
            return false;
        }
        restartCount = replacing->restartCount;
    }
    if (it != _processes.end() && _isProcessRunning(it->second->pid)) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' is already running with PID: %2").arg(processKey).arg(it->second->pid);
        return true;
    }
    if (!QFileInfo::exists(executablePath)) {
        setError(error, ProcessMonitorError::ExecutableNotFound, QStringLiteral("Executable not found: %1").arg(executablePath));
        return false;
    }
    QStringList launchArguments = arguments;
    if (arguments.size() >= 4) {
        const auto token = buildEncryptCode(arguments.at(2), arguments.at(0));
        if (token)
            launchArguments.append(*token);
        else
            qCWarning(lcHostHelper).noquote() << "Warning: Failed to generate validenc";
    }
    const Launch launch = spawnChild(executablePath, launchArguments);
    if (launch.pid <= 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(launch.error));
        qCWarning(lcHostHelper).noquote() << QStringLiteral("Exception launching process '%1': %2").arg(processKey, reason);
        setError(error, ProcessMonitorError::LaunchFailed, reason);
        return false;
    }
    ChildReaper::instance().add(launch.pid);
    auto record = std::make_shared<ProcessInfo>();
    record->pid = launch.pid;
    record->executablePath = executablePath;
    record->arguments = arguments;
    record->processKey = processKey;
    record->autoRestart = autoRestart;
    record->restartCount = restartCount;
    record->startTime = QDateTime::currentDateTime();
    _processes[processKey] = record;
    lock.unlock();

    OutputCapture::start(launch.outFd, launch.errFd, processKey);
    if (autoRestart)
        _startMonitoring(record);
    // Watched once its record is complete: an end seen earlier would find nothing to deliver.
    _exitWatch->add(launch.pid);
    return true;
}

void ProcessMonitor::_startMonitoring(const Record &record)
{
    std::lock_guard lock(_lock);
    auto it = _processes.find(record->processKey);
    if (it == _processes.end() || it->second != record || record->isExiting)
        return;
    _monitorSources[record->processKey] = record->pid;
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Started monitoring process '%1' (PID: %2)").arg(record->processKey).arg(record->pid);
}

void ProcessMonitor::_cancelMonitoringLocked(const QString &processKey)
{
    if (_monitorSources.erase(processKey) > 0)
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Monitoring cancelled for process '%1'").arg(processKey);
}

// Runs on the queue at each end: reaps every ended child and delivers the exits of watched ones.
void ProcessMonitor::_onTick()
{
    auto &reaper = ChildReaper::instance();
    const std::vector<pid_t> ended = reaper.reapAll();
    if (ended.empty())
        return;
    std::vector<std::pair<QString, pid_t>> exits;
    {
        std::lock_guard lock(_lock);
        for (pid_t pid : ended) {
            bool referenced = false;
            for (const auto &[key, watched] : _monitorSources)
                if (watched == pid) {
                    exits.emplace_back(key, pid);
                    referenced = true;
                }
            for (const auto &[key, record] : _processes)
                referenced = referenced || record->pid == pid;
            if (!referenced)
                reaper.forget(pid);
        }
    }
    for (const auto &[key, pid] : exits) {
        const int status = reaper.exitStatus(pid).value_or(-1);
        bool normal = false;
        int code = -1;
        if (status == -1) {
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' (PID: %2) has exited").arg(key).arg(pid);
        } else if (WIFEXITED(status)) {
            code = WEXITSTATUS(status);
            normal = code == 0;
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' (PID: %2) exited normally with code: %3").arg(key).arg(pid).arg(code);
        } else if (WIFSIGNALED(status)) {
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' (PID: %2) terminated by signal: %3").arg(key).arg(pid).arg(WTERMSIG(status));
        }
        _handleProcessExit(key, pid, normal, code);
    }
}

void ProcessMonitor::_handleProcessExit(const QString &processKey, pid_t pid, bool normalExit, int exitCode)
{
    std::unique_lock lock(_lock);
    auto it = _processes.find(processKey);
    if (it == _processes.end() || it->second->pid != pid)
        return;
    const Record record = it->second;
    _cancelMonitoringLocked(processKey);
    if (normalExit) {
        _processes.erase(it);
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' exited normally (code: %2), not restarting").arg(processKey).arg(exitCode);
    } else if (record->isExiting) {
        _processes.erase(it);
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' was stopped manually, not restarting").arg(processKey);
    } else if (record->autoRestart) {
        ++record->restartCount;
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' crashed (exit code: %2), auto-restarting (restart count: %3)")
                                 .arg(processKey).arg(exitCode).arg(record->restartCount);
        const qint64 livedMs = record->startTime.msecsTo(QDateTime::currentDateTime());
        const auto delay = std::chrono::milliseconds(livedMs < 5000 ? 2000 : 500);
        lock.unlock();
        _monitorQueue->post(
            [this, record] {
                qCInfo(lcHostHelper).noquote() << QStringLiteral("Restarting process '%1'...").arg(record->processKey);
                // Path, arguments and key never change after the launch; the restart setting is re-checked under the lock.
                _startProcess(record->processKey, record->executablePath, record->arguments, true, nullptr, record);
            },
            delay);
        return;
    } else {
        _processes.erase(it);
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' removed (auto-restart disabled)").arg(processKey);
    }
    ChildReaper::instance().forget(pid);
}

// A newer child started under the same key meanwhile keeps its record.
void ProcessMonitor::_removeIfCurrent(const QString &processKey, const Record &record, bool clearExiting)
{
    std::lock_guard guard(_lock);
    if (clearExiting)
        record->isExiting = false;
    auto current = _processes.find(processKey);
    if (current != _processes.end() && current->second == record)
        _processes.erase(current);
}

ProcessMonitor::Record ProcessMonitor::_findOrLogLocked(const QString &processKey)
{
    auto it = _processes.find(processKey);
    if (it != _processes.end())
        return it->second;
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' not found").arg(processKey);
    return nullptr;
}

bool ProcessMonitor::stopProcess(const QString &processKey)
{
    if (processKey.isEmpty())
        return false;
    std::unique_lock lock(_lock);
    const Record record = _findOrLogLocked(processKey);
    if (!record)
        return false;
    record->isExiting = true;
    record->autoRestart = false;
    _cancelMonitoringLocked(processKey);
    const pid_t pid = record->pid;
    lock.unlock();

    const auto removeRecord = [this, processKey, record] { _removeIfCurrent(processKey, record, true); };
    if (!_isProcessRunning(pid)) {
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' (PID: %2) is not running").arg(processKey).arg(pid);
        removeRecord();
        return true;
    }
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Stopping process '%1' (PID: %2)").arg(processKey).arg(pid);
    if (::kill(pid, SIGTERM) != 0) {
        qCWarning(lcHostHelper).noquote() << QStringLiteral("Failed to send signal to process '%1' (PID: %2): %3")
                                    .arg(processKey).arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno)));
        removeRecord();
        return true;
    }
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Sent SIGTERM to process '%1' (PID: %2)").arg(processKey).arg(pid);
    QThreadPool::globalInstance()->start([this, processKey, record, pid] {
        bool ended = false;
        for (int i = 0; i < 10 && !ended; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ended = !_isProcessRunning(pid);
        }
        if (ended) {
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' stopped gracefully").arg(processKey);
        } else {
            qCInfo(lcHostHelper).noquote() << QStringLiteral("Process '%1' did not stop gracefully, sending SIGKILL").arg(processKey);
            ::kill(pid, SIGKILL);
            for (int i = 0; i < 50 && _isProcessRunning(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        _removeIfCurrent(processKey, record);
    });
    return true;
}

bool ProcessMonitor::markProcessExiting(const QString &processKey)
{
    if (processKey.isEmpty())
        return false;
    std::lock_guard lock(_lock);
    const Record record = _findOrLogLocked(processKey);
    if (!record)
        return false;
    record->isExiting = true;
    record->autoRestart = false;
    if (_monitorSources.erase(processKey) > 0)
        qCInfo(lcHostHelper).noquote() << QStringLiteral("Stopped monitoring process '%1' (PID: %2), waiting for graceful exit")
                                 .arg(processKey).arg(record->pid);
    return true;
}

bool ProcessMonitor::isProcessRunning(const QString &processKey)
{
    std::lock_guard lock(_lock);
    auto it = _processes.find(processKey);
    return it != _processes.end() && !it->second->isExiting && _isProcessRunning(it->second->pid);
}

bool ProcessMonitor::isProcessExiting(const QString &processKey)
{
    std::lock_guard lock(_lock);
    auto it = _processes.find(processKey);
    return it != _processes.end() && it->second->isExiting;
}

std::optional<ProcessInfo> ProcessMonitor::getProcessInfo(const QString &processKey)
{
    std::lock_guard lock(_lock);
    auto it = _processes.find(processKey);
    if (it == _processes.end())
        return std::nullopt;
    return *it->second;
}

QStringList ProcessMonitor::getAllProcessKeys()
{
    std::lock_guard lock(_lock);
    QStringList keys;
    for (const auto &[key, record] : _processes)
        keys.append(key);
    return keys;
}

void ProcessMonitor::stopAllProcesses()
{
    const QStringList keys = getAllProcessKeys();
    qCInfo(lcHostHelper).noquote() << QStringLiteral("Stopping all processes (%1 total)").arg(keys.size());
    for (const QString &key : keys)
        stopProcess(key);
}

QByteArray ProcessMonitor::tokenKey()
{
    QByteArray key = host::HostSetting::helperTokenKey.get().toUtf8().left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

std::optional<QString> ProcessMonitor::buildEncryptCode(const QString &first, const QString &endsuffix)
{
    if (first.isEmpty())
        return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return std::nullopt;
    char text[128] = {};
    std::snprintf(text, sizeof text, "%s-%04d%02d%02d%02d%02d%02d-rd%s-endif", first.toUtf8().constData(), local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, endsuffix.toUtf8().constData());
    const QByteArray keyBytes = tokenKey();
    sm4::Key key;
    std::memcpy(key.data(), keyBytes.constData(), 16);
    const std::string cipher = sm4::encryptEcb(std::string_view(text, std::strlen(text)), key);
    QString out;
    out.reserve(int(cipher.size()) * 5);
    for (size_t i = 0; i < cipher.size(); ++i) {
        if (i)
            out.append(QLatin1Char(','));
        out.append(QStringLiteral("0x%1").arg(uint(uint8_t(cipher[i])), 2, 16, QLatin1Char('0')));
    }
    return out;
}
