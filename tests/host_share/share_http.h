#pragma once
// A raw HTTP/1.1 client for the share servers (paths go out exactly as written,
// so ".." and odd encodings reach the server unnormalised), and the channel.
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <unistd.h>

namespace sharetest {

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray headers;
};

// from: the local address the request leaves from, when not the system's choice.
inline Reply request(const QString &host, quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                     const QMap<QByteArray, QByteArray> &headers = {}, const QString &from = {})
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!from.isEmpty() && !socket.bind(QHostAddress(from), 0))
        return {};
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(3000))
        return {};
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\nHost: " + host.toLatin1() + ':' + QByteArray::number(port) + "\r\nConnection: close\r\n";
    for (auto it = headers.begin(); it != headers.end(); ++it)
        out += it.key() + ": " + it.value() + "\r\n";
    if (!body.isEmpty() || method == "PUT")
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    socket.write(out);
    QByteArray in;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        in += socket.readAll();
    }
    in += socket.readAll();
    const qsizetype split = in.indexOf("\r\n\r\n");
    if (split < 0)
        return {};
    Reply reply;
    reply.headers = in.left(split);
    reply.body = in.mid(split + 4);
    reply.status = reply.headers.mid(9, 3).toInt();
    return reply;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// curl, the standard client, with the arguments after its own: the status it got,
// or 0 when the connection closed without a reply.
inline QProcess *startCurl(const QStringList &arguments)
{
    auto *curl = new QProcess;
    curl->setProcessChannelMode(QProcess::SeparateChannels);
    curl->start("curl", QStringList{"--noproxy", "*", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "120"} + arguments);
    return curl;
}
inline int curlStatus(QProcess *curl, int timeoutMs = 60000)
{
    if (!curl->waitForFinished(timeoutMs)) {
        curl->kill();
        curl->waitForFinished(5000);
    }
    const int status = curl->readAllStandardOutput().trimmed().toInt();
    delete curl;
    return status;
}
inline int curl(const QStringList &arguments) { return curlStatus(startCurl(arguments)); }

// The log lines of one scope, each as "category: message".
class CapturedLog {
public:
    CapturedLog()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&CapturedLog::record);
    }
    ~CapturedLog() { qInstallMessageHandler(m_previous); }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;
    int count(const QString &part) const
    {
        const QStringList all = lines();
        return int(std::count_if(all.begin(), all.end(), [&](const QString &line) { return line.contains(part); }));
    }

private:
    static QStringList &lines()
    {
        static QStringList recorded;
        return recorded;
    }
    static void record(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        lines().append(QLatin1String(context.category) + QLatin1String(": ") + message);
    }
    QtMessageHandler m_previous = nullptr;
};

inline void registerPlugin()
{
    static bool done = false;
    if (!std::exchange(done, true))
        ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
}

inline QVariant invoke(const char *method, const QVariant &args = {})
{
    static engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    return testenv::await(channel.invokeMethod(QString::fromLatin1(method), args));
}

// The servers listen on the sharing address, and DLNA multicasts: such tests run
// in a network namespace of their own. The outer test re-runs this program inside
// one, with loopback and a private veth pair (qv0 at kAddress, qv1) up, and reads
// its verdict.
constexpr const char *kInsideVariable = "QUORVIX_SHARE_NETNS";
constexpr const char *kAddress = "10.77.0.1";

// A port free on the namespace's address.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.setProxy(QNetworkProxy::NoProxy);
    probe.listen(QHostAddress(QString::fromLatin1(kAddress)), 0);
    return probe.serverPort();
}

// Runs unshare with arguments that start this program again, with variable set
// to "1", and reads its verdict; false when no namespace can be made here.
inline bool runUnshared(const QStringList &arguments, const char *variable, QString &output, int &exitCode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variable, "1");
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("unshare", arguments);
    if (!process.waitForStarted(5000))
        return false;
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    output = QString::fromLocal8Bit(process.readAll());
    exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return !(exitCode == 77 || output.startsWith("unshare:"));
}

// False when no namespace can be made here. asRoot keeps the real root user
// (no user namespace), for daemons that hand files to their own system user.
inline bool runInsideNamespace(const char *test, QString &output, int &exitCode, bool asRoot = false)
{
    const QString script = QStringLiteral(
        "ip link set lo up && ip link add qv0 type veth peer name qv1 && ip addr add %1/24 dev qv0 && ip link set qv0 up && "
        "ip link set qv1 up || exit 77; for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do ip -6 addr show dev qv0 tentative | grep -q inet6 || break; sleep 0.2; done; exec \"$0\" --gtest_filter=%2").arg(kAddress, test);
    return runUnshared({asRoot ? "-n" : "-rn", "sh", "-c", script, QCoreApplication::applicationFilePath()}, kInsideVariable, output, exitCode);
}

inline bool insideNamespace() { return qgetenv(kInsideVariable) == "1"; }

} // namespace sharetest

#define RUN_IN_OWN_NETWORK(test) RUN_IN_OWN_NETWORK_AS(test, false)
#define RUN_IN_OWN_NETWORK_AS(test, asRoot) \
    RUN_ELSEWHERE(sharetest::insideNamespace(), sharetest::runInsideNamespace(test, output, exitCode, asRoot), "network")
// Unless inside already, runs the test elsewhere (run sets output and exitCode) and takes its verdict.
#define RUN_ELSEWHERE(inside, run, what)                                                                               \
    if (!(inside)) {                                                                                                   \
        QString output;                                                                                                \
        int exitCode = 0;                                                                                              \
        if (!(run))                                                                                                    \
            GTEST_SKIP() << "no private " what " namespace can be made here: " << output.toStdString();                \
        for (const QString &line : output.split(u'\n')) /* a figure measured inside */                                 \
            if (line.startsWith(u"[ figures ]"))                                                                       \
                std::printf("%s\n", qPrintable(line));                                                                 \
        EXPECT_EQ(exitCode, 0) << output.toStdString();                                                                \
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();                                   \
        return;                                                                                                        \
    }
