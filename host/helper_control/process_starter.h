#pragma once
// The single owner of the privileged helper tool: the installed-tool check, the
// install, the supervised service start, the running test through the lock file,
// commands through the named pipe and the local port probes.
#include <QString>
#include <QStringList>
#include <atomic>

class ProcessStarter {
public:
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
    bool startHelperAndChildsProcess(const QStringList &arguments);
    bool startProxyAllOnce(const QStringList &arguments);
    bool stopHelperAndProxy();
    bool isHelperProcessRunning();
    static bool isPortInUse(int port);
    bool startProxy(const QString &configPath);
    bool _sendIPCCommand(const QString &command);

    int helperPid() const { return _helperPid; }

private:
    ProcessStarter() = default;
    std::atomic<int> _helperPid{-1};
};
