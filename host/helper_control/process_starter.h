#pragma once
// The single owner of the privileged helper tool: the installed-tool check, the
// install, the supervised service start, the running test through the lock file,
// commands through the named pipe and the local port probes.
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

class ProcessStarter {
public:
    // Why a start did not leave a service running.
    struct StartFailure {
        QString reason;
        // The service's exit status when it ended during the start: its exit code,
        // or 128 plus the signal that ended it.
        std::optional<int> exitStatus;
    };

    static constexpr const char *kProcessKey = "kestro-helper";
    static constexpr const char *kExpectedVersion = "1.0.5";

    static ProcessStarter &sharedInstance();

    // Fixed paths of the helper interface, under QUORVIX_SYSTEM_ROOT.
    static QString toolPath();
    static QString lockFilePath();
    static QString pipePath();
    // QUORVIX_RESOURCES_DIR when set; else <program folder>/../share/quorvix when it
    // holds the install script (an installed layout); else the program's folder (a build tree).
    static QString resourcesFolder();
    static QString installScriptPath();
    // The architecture of this build as /usr/bin/file names it.
    static QString expectedArchitecture();

    // The script runs as root: it and its folder must belong to root or to us and
    // be writable by nobody else. False with *why otherwise.
    static bool isInstallScriptSafe(const QString &script, QString *why);
    // The program and arguments that run the script with administrator rights: the
    // script itself (so the prompt names it) and the system root as its argument.
    static QStringList installCommandLine(const QString &script, bool asRoot);

    bool isSysconfVersionOK();
    bool installHelper();
    bool installHelperMust();
    // True once the service runs with these arguments and holds its lock. A service
    // that ends before it takes the lock, or does not take it within the start
    // wait, is a failed start (the latter is ended); a running service started
    // with other arguments is not taken for it.
    bool startHelperAndChildsProcess(const QStringList &arguments, StartFailure *failure = nullptr);
    bool startProxyAllOnce(const QStringList &arguments, StartFailure *failure = nullptr);
    bool stopHelperAndProxy();
    bool isHelperProcessRunning();
    // The supervisor still watches the service and starts it again when it ends
    // (a crash, its restart pending or under way); a stop or a normal end ends that.
    bool isServiceSupervised();
    static bool isPortInUse(int port);
    bool startProxy(const QString &configPath);
    bool _sendIPCCommand(const QString &command);

    int helperPid() const { return _helperPid; }

    // How long a start waits for its service to take the lock: as long as the app
    // waits for the port of a start that answered (200 probes 100 ms apart).
    static constexpr int kLockWaitMs = 20000;

private:
    ProcessStarter() = default;
    // A service holds the lock, or one of ours runs without it yet.
    bool anyServiceRuns();
    std::atomic<int> _helperPid{-1};
};
