#pragma once
// Drives the host plug-in through its real channel, and reads what the helper
// stand-in leaves in the test's system root.
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/system_paths.h"
#include "host/platform/system_proxy_settings.h"
#include "host/sm4.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <csignal>
#include <sys/types.h>

namespace hosttest {

inline void registerPlugin()
{
    static bool done = false;
    if (!std::exchange(done, true))
        ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
}

inline QVariant invoke(const char *method, const QVariant &args)
{
    static engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    return QCoro::waitFor(channel.invokeMethod(QString::fromLatin1(method), args));
}

inline QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A port that nothing listens on right now.
// A free loopback port below the kernel's ephemeral range: a port that range holds can
// be taken meanwhile by any listener on port 0, or as the local end of any outgoing
// connection, and a stand-in that never listens would then look as if it did.
inline int freePort()
{
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        ephemeralLow = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
    if (ephemeralLow > 11000) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int port = 10000 + int(QRandomGenerator::global()->bounded(ephemeralLow - 10000));
            QTcpServer probe;
            if (probe.listen(QHostAddress::LocalHost, quint16(port)))
                return port;
        }
    }
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Gone, or reaped: a zombie still has its /proc entry, in state Z.
inline bool processGone(pid_t pid)
{
    return readFile(QStringLiteral("/proc/%1/stat").arg(pid)).isEmpty();
}

inline bool isZombie(pid_t pid) { return readFile(QStringLiteral("/proc/%1/stat").arg(pid)).section(')', -1).trimmed().startsWith('Z'); }

inline QStringList commandLine(pid_t pid)
{
    QStringList args = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split(QChar(0));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

inline pid_t lockedPid() { return readFile(engine::systemPath("/tmp/kestro_service.lock")).trimmed().toInt(); }

inline QString systemProxyLog() { return readFile(engine::systemPath("/tmp/kestro_system_proxy.log")); }

// GNOME's proxy mode, as the helper stand-in leaves it in its state file.
class FileSystemProxySettings : public SystemProxySettings {
public:
    explicit FileSystemProxySettings(QString path) : m_path(std::move(path)) {}
    int enabledProxyCount() override { return countForMode(readFile(m_path)); }

private:
    QString m_path;
};

inline void useStandInProxyState()
{
    SystemProxySettings::setInstance(std::make_unique<FileSystemProxySettings>(engine::systemPath("/tmp/kestro_system_proxy.state")));
}

inline QString encipher(const std::string &plain, const QString &password)
{
    return QString::fromStdString(*sm4::encryptText(plain, password.toStdString()));
}

// The app library's start configuration and proxy configuration, enciphered under macID.
inline QString writeStartConfig(const QString &macID, int socksPort, int httpPort)
{
    const QString dir = testenv::testRoot() + "/home/.local/share/Quorvix";
    const QString proxyPath = dir + QStringLiteral("/proxy_config_%1.json").arg(socksPort);
    const QString startPath = dir + "/start_cfg.json";
    const std::string proxy = QStringLiteral("{\"id\":\"1\",\"domain\":\"127.0.0.1\",\"usepac\":0,\"listenHost\":\"127.0.0.1\",\"httpPort\":%1,"
                                             "\"socksPort\":%2,\"enableSharing\":false,\"shareHost\":\"\",\"macID\":\"%3\",\"sessionToken\":\"0\"}")
                                  .arg(httpPort).arg(socksPort).arg(macID).toStdString();
    const std::string start = QStringLiteral("{\"tunCfgPath\":\"%1/tunconfig.json\",\"ssrCfgPath\":\"%2\",\"listenPort\":%3,\"canBackRunning\":false,"
                                             "\"userId\":\"%4\",\"httpValidPort\":18083,\"sessionToken\":\"0\"}")
                                  .arg(dir, proxyPath).arg(socksPort).arg(macID).toStdString();
    writeFile(proxyPath, encipher(proxy, macID).toUtf8());
    writeFile(startPath, encipher(start, macID).toUtf8());
    return startPath;
}

} // namespace hosttest
