#pragma once
// Supervised child processes under a text key: start, exit watch, restart after
// a crash, stop with SIGTERM and then SIGKILL. Also builds the start token that
// ends the helper tool's service command line.
#include "host/helper_control/child_exit_watch.h"
#include "host/helper_control/serial_queue.h"
#include "host/legacy/host_settings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/types.h>

struct ProcessMonitorError {
    static constexpr const char *kDomain = "ProcessMonitor";
    enum Code { InvalidArguments = 1001, ExecutableNotFound = 1002, LaunchFailed = 1003 };
    int code = 0;
    QString description;
};

struct ProcessInfo {
    pid_t pid = -1;
    QString executablePath;
    QStringList arguments; // as the caller gave them, without the start token
    QString processKey;
    bool autoRestart = false;
    qint64 restartCount = 0;
    QDateTime startTime;
    bool isExiting = false;
};

class ProcessMonitor {
public:
    static constexpr const char *kQueueLabel = "com.quorvix.processmonitor";
    // The token key shared with the helper tool; a host setting.
    static constexpr const char *kTokenKeySetting = host::HostSetting::helperTokenKey.keyName();
    static constexpr const char *kDefaultTokenKey = host::HostSetting::helperTokenKey.declaredDefault();

    static ProcessMonitor &sharedInstance();

    bool startProcess(const QString &processKey, const QString &executablePath, const QStringList &arguments, bool autoRestart,
                      ProcessMonitorError *error = nullptr);
    bool stopProcess(const QString &processKey);
    bool markProcessExiting(const QString &processKey);
    bool isProcessRunning(const QString &processKey);
    bool isProcessExiting(const QString &processKey);
    std::optional<ProcessInfo> getProcessInfo(const QString &processKey);
    QStringList getAllProcessKeys();
    void stopAllProcesses();

    static std::optional<QString> buildEncryptCode(const QString &first, const QString &endsuffix);
    static QByteArray tokenKey();

    ~ProcessMonitor();

private:
    ProcessMonitor();
    using Record = std::shared_ptr<ProcessInfo>;

    bool _startProcess(const QString &processKey, const QString &executablePath, const QStringList &arguments, bool autoRestart,
                       ProcessMonitorError *error, const Record &replacing);
    void _startMonitoring(const Record &record);
    void _cancelMonitoringLocked(const QString &processKey);
    void _handleProcessExit(const QString &processKey, pid_t pid, bool normalExit, int exitCode);
    // Reaps the ended children and delivers the exits of watched ones.
    void _onTick();
    Record _findOrLogLocked(const QString &processKey);
    void _removeIfCurrent(const QString &processKey, const Record &record, bool clearExiting = false);
    static bool _isProcessRunning(pid_t pid);

    std::mutex _lock;
    std::map<QString, Record> _processes;
    std::map<QString, pid_t> _monitorSources; // watched key → pid
    std::unique_ptr<SerialQueue> _monitorQueue;
    std::unique_ptr<ChildExitWatch> _exitWatch; // after the queue: it posts to it
};
