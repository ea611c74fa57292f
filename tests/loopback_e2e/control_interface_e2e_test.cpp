// The control interface of a running Quorvix, driven with curl the way users
// script it: the real program (offscreen) and the kestro stand-in installed in
// this test's system root, every outside address pointed at a loopback fake.
#include "engine/system_paths.h"
#include "fakes/fake_http_server.h"
#include "host/sm4.h"
#include "support/test_env.h"
#include "utils/endpoints.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkProxy>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>

namespace {

constexpr int kAnswerWithinMs = 10000;

QString binDir() { return testenv::binDir(); }

// A port nothing listens on now: bound on port 0, then released.
quint16 freePort(const QList<quint16> &taken = {})
{
    for (;;) {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        const quint16 port = server.serverPort();
        if (!taken.contains(port))
            return port;
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processGone(pid_t pid) { return pid <= 0 || readFile(QStringLiteral("/proc/%1/stat").arg(pid)).isEmpty(); }

QStringList commandLine(pid_t pid)
{
    QStringList args = QString::fromUtf8(readFile(QStringLiteral("/proc/%1/cmdline").arg(pid))).split(QChar(0));
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// The inodes of the sockets pid holds open.
QSet<QByteArray> socketInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        if (target.startsWith(QLatin1String("socket:[")) && target.endsWith(QLatin1Char(']')))
            inodes.insert(target.mid(8, target.size() - 9).toLatin1());
    }
    return inodes;
}

// Who listens on 127.0.0.1:port: none, pid, or another process. Ports are
// chosen free and then released, so on a busy machine another test program's
// Quorvix can take one first, and its answers must not pass for ours.
enum class Listener { none, ours, other };
Listener listenerOn(quint16 port, qint64 pid)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return Listener::none;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QSet<QByteArray> own = socketInodes(pid);
    Listener found = Listener::none;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10 || fields[1] != local || fields[3] != "0A") // LISTEN
            continue;
        if (own.contains(fields[9]))
            return Listener::ours;
        found = Listener::other;
    }
    return found;
}

pid_t helperPid() { return readFile(engine::systemPath(QStringLiteral("/tmp/kestro_service.lock"))).trimmed().toInt(); }

// Every scheme://host of an outside address becomes http://127.0.0.1:<port>/host,
// so the one fake sees which service was asked and nothing leaves the machine.
QString toLoopback(const QString &value, quint16 port)
{
    static const QRegularExpression origin(QStringLiteral("[a-z]+://([^/;,]+)"));
    QString out = value;
    out.replace(origin, QStringLiteral("http://127.0.0.1:%1/\\1").arg(port));
    return out;
}

struct Curl {
    int exitCode = -1;
    int status = 0;
    QByteArray body;
};

class ControlInterfaceE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(binDir() + "/Quorvix").isExecutable()) << "build the Quorvix and kestro targets first";
        outside.setHandler([](const fakes::FakeRequest &) { return fakes::FakeResponse::text("no such service", 404); });
        ASSERT_TRUE(outside.listen());
        web.setHandler([](const fakes::FakeRequest &r) { return fakes::FakeResponse::text("hello from loopback " + r.target); });
        ASSERT_TRUE(web.listen());
        installStandIn();
        // A port another program took between our choice and Quorvix's listen
        // is chosen again, a few times at most.
        Listener listener = Listener::none;
        for (int attempt = 0; attempt < 3 && listener != Listener::ours; ++attempt) {
            stopQuorvix();
            validPort = freePort({outside.port(), web.port()});
            socksPort = freePort({outside.port(), web.port(), validPort});
            httpPort = freePort({outside.port(), web.port(), validPort, socksPort});
            writePreferences();
            listener = startQuorvix();
        }
        ASSERT_EQ(quorvix->state(), QProcess::Running) << "Quorvix ended early";
        ASSERT_TRUE(listener == Listener::ours) << "Quorvix does not listen on valid_port";
    }

    void TearDown() override
    {
        stopQuorvix();
        // A helper left behind would hold its ports: end it by its own pid.
        const pid_t pid = helperPid();
        if (!processGone(pid) && commandLine(pid).value(0).endsWith(QLatin1String("/kestro"))) {
            ::kill(pid, SIGTERM);
            testenv::waitUntil([&] { return processGone(pid); }, 2000);
        }
        if (HasFailure() && quorvix)
            std::cerr << "--- Quorvix output ---\n" << quorvix->readAll().right(6000).toStdString() << '\n';
    }

    // The stand-in goes where the host looks for the helper tool, by the host's own install script.
    void installStandIn()
    {
        QProcess install;
        install.start(QStringLiteral("/bin/sh"), {binDir() + "/install_helper.sh"});
        ASSERT_TRUE(waitFinished(install, 10000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        ASSERT_TRUE(QFileInfo(engine::systemPath(QStringLiteral("/Library/Application Support/Morvane/kestro"))).isExecutable());
    }

    void writePreferences()
    {
        const QString dir = qEnvironmentVariable("XDG_CONFIG_HOME") + "/Quorvix";
        QDir().mkpath(dir);
        const QJsonObject prefs{{"valid_port", validPort}, {"socksPort", socksPort}, {"httpPort", httpPort},
                                {"zorvserver", "3"}, {"enable_proxy_api", true}, {"canBackRunning", 0}};
        QFile file(dir + "/preferences.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(prefs).toJson());
    }

    void stopQuorvix()
    {
        if (quorvix && quorvix->state() != QProcess::NotRunning) {
            quorvix->terminate();
            if (!waitFinished(*quorvix, 8000)) {
                quorvix->kill();
                waitFinished(*quorvix, 2000);
            }
        }
    }

    // Starts Quorvix and waits until it listens on valid_port, ends, or finds
    // that port taken by another process.
    Listener startQuorvix()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &name : Endpoints::names()) {
            const QString value = Endpoints::get(name);
            if (value.contains(QLatin1String("://")))
                env.insert(QStringLiteral("QUORVIX_ENDPOINT_") + name.toUpper(), toLoopback(value, outside.port()));
        }
        quorvix = std::make_unique<QProcess>();
        quorvix->setProcessEnvironment(env);
        quorvix->setProcessChannelMode(QProcess::MergedChannels);
        quorvix->start(binDir() + "/Quorvix", {});
        if (!quorvix->waitForStarted(5000))
            return Listener::none;
        const qint64 pid = quorvix->processId();
        Listener listener = Listener::none;
        testenv::waitUntil([&] {
            listener = listenerOn(validPort, pid);
            return listener != Listener::none || quorvix->state() == QProcess::NotRunning;
        }, kAnswerWithinMs);
        return quorvix->state() == QProcess::Running ? listener : Listener::none;
    }

    static bool waitFinished(QProcess &process, int ms)
    {
        return testenv::waitUntil([&] { return process.state() == QProcess::NotRunning; }, ms);
    }

    // curl as a user runs it; the event loop keeps serving the fakes meanwhile.
    Curl curl(QStringList args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        args = QStringList{"-s", "--max-time", "20", "-o", "-", "-w", "\n%{http_code}"} + args;
        p.start(QStringLiteral("curl"), args);
        Curl out;
        if (!waitFinished(p, 25000)) {
            p.kill();
            waitFinished(p, 2000);
            return out;
        }
        out.exitCode = p.exitCode();
        QByteArray all = p.readAllStandardOutput();
        const int cut = all.lastIndexOf('\n');
        out.status = all.mid(cut + 1).toInt();
        out.body = all.left(cut);
        return out;
    }

    QString control(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(validPort).arg(path); }

    // The server record the helper was started with, read back from its own
    // command line and the enciphered configuration it names.
    QJsonObject helperServer(pid_t pid) const
    {
        const QStringList line = commandLine(pid);
        const QString macId = line.value(3);
        QString startPath;
        for (const QString &item : line)
            if (item.count(QLatin1Char('*')) == 3)
                startPath = item.section(QLatin1Char('*'), 3);
        const auto decipher = [&](const QString &path) {
            const std::string cipher = readFile(path).trimmed().toStdString();
            const auto plain = sm4::decryptText(cipher, macId.toStdString());
            return plain ? QJsonDocument::fromJson(QByteArray::fromStdString(*plain)).object() : QJsonObject();
        };
        return decipher(decipher(startPath).value("ssrCfgPath").toString());
    }

    fakes::FakeHttpServer outside;
    fakes::FakeHttpServer web;
    quint16 validPort = 0, socksPort = 0, httpPort = 0;
    std::unique_ptr<QProcess> quorvix;
};

} // namespace

TEST_F(ControlInterfaceE2E, CurlStartsTheHelperThatCarriesTrafficAndStopsIt)
{
    const Curl start = curl({"-X", "POST", control("/api/proxy/start")});
    ASSERT_EQ(start.status, 200) << start.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(start.body).object().value("success").toBool(), true) << start.body.toStdString();

    pid_t pid = 0;
    ASSERT_TRUE(testenv::waitUntil([&] { return !processGone(pid = helperPid()); }, 5000));
    EXPECT_TRUE(commandLine(pid).value(0).endsWith(QLatin1String("/Morvane/kestro")));
    const QJsonObject server = helperServer(pid);
    EXPECT_EQ(server.value("id").toString(), "3");
    EXPECT_TRUE(server.value("domain").toString().startsWith(QLatin1String("de01"))) << server.value("domain").toString().toStdString();
    EXPECT_EQ(server.value("socksPort").toInt(), socksPort);

    const Curl through = curl({"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(socksPort),
                               web.url(QStringLiteral("/through-the-helper"))});
    EXPECT_EQ(through.exitCode, 0);
    EXPECT_EQ(through.status, 200);
    EXPECT_EQ(through.body, "hello from loopback /through-the-helper");
    EXPECT_EQ(web.requestCount(), 1);

    const Curl stop = curl({"-X", "POST", control("/api/proxy/stop")});
    EXPECT_EQ(stop.status, 200) << stop.body.toStdString();
    EXPECT_TRUE(testenv::waitUntil([&] { return processGone(pid); }, 5000));
    QTcpSocket socks;
    socks.setProxy(QNetworkProxy::NoProxy);
    socks.connectToHost(QHostAddress::LocalHost, socksPort);
    EXPECT_FALSE(socks.waitForConnected(500));
}

TEST_F(ControlInterfaceE2E, BrowserStyleCrossOriginStartIsRefused)
{
    const Curl refused = curl({"-X", "POST", "-H", "Origin: https://evil.example", "-H", "Sec-Fetch-Site: cross-site",
                               "-H", "Content-Type: text/plain", "--data", "{}", control("/api/proxy/start")});
    EXPECT_EQ(refused.status, 403) << refused.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(refused.body).object().value("success").toBool(true), false);
    testenv::spin(500);   // a fixed quiet window: a started helper would appear in it
    EXPECT_TRUE(processGone(helperPid()));
    // A page reaching the port under a name of its own (DNS rebinding) is refused too.
    EXPECT_EQ(curl({"-H", "Host: rebind.example", control("/health")}).status, 403);
}

TEST_F(ControlInterfaceE2E, RootServesThePacScriptWithTheHttpPort)
{
    const Curl pac = curl({control("/")});
    EXPECT_EQ(pac.status, 200);
    EXPECT_TRUE(pac.body.startsWith("function FindProxyForURL(url, host) {"));
    EXPECT_TRUE(pac.body.contains(QStringLiteral("return \"PROXY 127.0.0.1:%1\";").arg(httpPort).toUtf8())) << pac.body.toStdString();
}

// What a web page open in the user's browser can post: a body 150,000 levels deep.
// The echo reads its body and refuses it; the start reads none, so it starts as
// a plain POST does and the body goes unlooked at.
TEST_F(ControlInterfaceE2E, DeeplyNestedBodiesGetAnErrorReplyAndQuorvixGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bodyPath = dir.filePath("deep.json");
    QFile body(bodyPath);
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write(QByteArray(150000, '[') + QByteArray(150000, ']'));
    body.close();
    const auto postDeep = [&](const char *path) {
        return curl({"-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", "@" + bodyPath, control(path)});
    };
    const auto stillServing = [&] {
        ASSERT_EQ(quorvix->state(), QProcess::Running);
        EXPECT_EQ(curl({control("/health")}).status, 200);
    };

    const Curl echo = postDeep("/api/echo");
    EXPECT_EQ(echo.exitCode, 0);
    EXPECT_EQ(echo.status, 400) << echo.body.left(200).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(echo.body).object().value("success").toBool(true), false);
    stillServing();
    EXPECT_TRUE(processGone(helperPid()));

    QElapsedTimer answered;
    answered.start();
    const Curl start = postDeep("/api/proxy/start");
    EXPECT_LT(answered.elapsed(), kAnswerWithinMs);
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_EQ(start.status, 200) << start.body.left(200).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(start.body).object().value("success").toBool(), true);
    stillServing();
    pid_t pid = 0;
    EXPECT_TRUE(testenv::waitUntil([&] { return !processGone(pid = helperPid()); }, 5000));

    EXPECT_EQ(curl({"-X", "POST", control("/api/proxy/stop")}).status, 200);
    EXPECT_TRUE(testenv::waitUntil([&] { return processGone(pid); }, 5000));
}
