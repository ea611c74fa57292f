// The control interface against the other programs of the machine: other
// users' programs hold no more than their share of its connections, read the
// PAC script and the health route, and drive no proxy, not even through the
// helper's local proxies; the owner's programs are answered throughout, however
// many places other users or one program of the owner's own hold. The other
// users are real uids (root takes them with setpriv); the helper is the real
// stand-in, a child process.
#include "host/helper_control/process_monitor.h"
#include "host/helper_control/process_starter.h"
#include "services/http_server_service.h"
#include "support/other_user.h"
#include "support/test_env.h"
#include "tests/host/host_channel.h"
#include "utils/appsetting.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/resource.h>

namespace {

ProxyControl idleProxyControl(QStringList &calls)
{
    ProxyControl control;
    control.getCurrentServerConfig = []() -> QCoro::Task<ServerRecord> { co_return ServerRecord{{"id", "s1"}}; };
    control.startProxy = [&calls](ServerRecord) -> QCoro::Task<QVariantMap> {
        calls << "start";
        co_return QVariantMap{{"success", true}};
    };
    control.stopProxy = [&calls]() -> QCoro::Task<bool> {
        calls << "stop";
        co_return true;
    };
    control.isRunning = [] { return true; };
    control.notifyEvent = [](int) {};
    return control;
}

// One request on a connection of its own, the event loop running meanwhile:
// its status, 0 when none came within the time.
int ownerStatus(quint16 port, const QByteArray &path, int timeoutMs)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    testenv::waitUntil([&] {
        reply += socket.readAll();
        return reply.contains("\r\n\r\n");
    }, timeoutMs);
    return reply.startsWith("HTTP/1.1 ") ? reply.mid(9, 3).toInt() : 0;
}

// The status curl gets for the address, run as the uid (as this process's own
// user without one); 0 for none.
int curlStatus(const QString &url, const QStringList &proxyArguments = {"--noproxy", "*"}, std::optional<uint> uid = std::nullopt)
{
    const QStringList arguments = proxyArguments + QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", url};
    std::unique_ptr<QProcess> curl;
    if (uid) {
        curl = testenv::startAsOtherUser(QStringLiteral("curl"), arguments, *uid);
    } else {
        curl = std::make_unique<QProcess>();
        curl->setProcessChannelMode(QProcess::MergedChannels);
        curl->start(QStringLiteral("curl"), arguments);
    }
    testenv::waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 15000);
    return curl->readAll().trimmed().toInt();
}

int otherUserStatus(quint16 port, const QByteArray &path, uint uid = testenv::kOtherUid)
{
    return curlStatus(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(path)), {"--noproxy", "*"}, uid);
}

// A program of this user's that opens count connections to 127.0.0.1:port,
// sends nothing on them, prints "held N" (those it opened) and keeps them
// until it is killed.
std::unique_ptr<QProcess> holdIdleConnections(quint16 port, int count)
{
    auto holder = std::make_unique<QProcess>();
    holder->setProcessChannelMode(QProcess::MergedChannels);
    holder->start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                           QStringLiteral("ulimit -n %3 2>/dev/null; n=0; i=0; while [ $i -lt %2 ]; do i=$((i+1)); "
                                                          "exec {fd}<>/dev/tcp/127.0.0.1/%1 2>/dev/null || continue; n=$((n+1)); done; "
                                                          "echo \"held $n\"; exec sleep 300")
                                               .arg(port).arg(count).arg(count + 64)});
    return holder;
}

bool holds(QProcess &holder, int count, QByteArray &said)
{
    return testenv::waitUntil([&] { return (said += holder.readAll()).contains("held " + QByteArray::number(count)); }, 30000);
}

void end(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

class ControlInterfacePeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppSetting::setUserIntConfig("valid_port", 0);
        service.setProxyControl(idleProxyControl(calls));
        ASSERT_TRUE(testenv::await(service.startServer()));
        port = service.port();
    }
    void TearDown() override
    {
        testenv::await(service.stopServer());
        service.setProxyControl({});
    }

    // The owner's requests, a health check and a start in turn, for ms: the
    // longest wait, and whether every one was answered 200.
    qint64 ownerAsksFor(int ms, int &asked)
    {
        qint64 longest = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms || asked == 0) {
            for (const QByteArray &path : {QByteArray("/health"), QByteArray("/api/proxy/start")}) {
                QElapsedTimer wait;
                wait.start();
                const int status = ownerStatus(port, path, 3000);
                longest = std::max(longest, wait.elapsed());
                EXPECT_EQ(status, 200) << path.constData() << " after " << clock.elapsed() << " ms";
                ++asked;
            }
        }
        return longest;
    }

    QStringList calls;
    HttpServerService &service = HttpServerService::instance();
    quint16 port = 0;
};

} // namespace

TEST_F(ControlInterfacePeers, AnotherUserHoldsNoPlaceOfTheOwnersAndDrivesNoProxy)
{
    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << "no second user: " << why.toStdString();
    const bool fullSize = qEnvironmentVariableIsSet("QUORVIX_FULL_ATTACK");

    // The other user's programs may read what every program may.
    EXPECT_EQ(otherUserStatus(port, "/"), 200);
    EXPECT_EQ(otherUserStatus(port, "/health"), 200);
    EXPECT_EQ(otherUserStatus(port, "/api/proxy/start"), 403);
    EXPECT_EQ(otherUserStatus(port, "/api/proxy/stop"), 403);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(' ').toStdString();

    // It opens many more connections than this process has descriptors left,
    // each with a request it never finishes.
    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int free = ::dup(0);
    ::close(free);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, rlim_t(free + 300));
    const int attackers = fullSize ? 3000 : 600;
    const auto holder = testenv::holdConnectionsAsOtherUser(port, attackers);
    ASSERT_TRUE(holder->waitForStarted(5000));
    if (!fullSize) {
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    QByteArray held;
    const bool allOpened = testenv::waitUntil([&] { return (held += holder->readAll()).contains("held"); }, 30000);

    // Meanwhile, and after, the owner's requests are answered within a second.
    int asked = 0;
    const qint64 longest = ownerAsksFor(fullSize ? 30000 : 2000, asked);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(allOpened) << held.constData();
    EXPECT_LT(longest, 1000);
    std::printf("[ figures  ] the owner's longest wait of %d requests while another user held %d connections: %lld ms\n", asked, attackers,
                static_cast<long long>(longest));
    EXPECT_EQ(calls.count("start"), asked / 2);
    end(*holder);
}

// Four other users fill every place of the total with requests they never
// finish: the owner's programs still have theirs, and a fifth user is answered
// too, in the place of the connection that waited longest.
TEST_F(ControlInterfacePeers, OtherUsersFillingTheTotalLeaveTheOwnerRoom)
{
    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << "no second user: " << why.toStdString();
    // The held requests are cut 10 s after their first byte: the owner asks within that.
    const int askingMs = qEnvironmentVariableIsSet("QUORVIX_FULL_ATTACK") ? 7000 : 2000;
    constexpr int kUsers = HttpServerService::kMaxConnections / HttpServerService::kMaxConnectionsPerPeer;
    std::vector<std::unique_ptr<QProcess>> holders;
    for (int i = 0; i < kUsers; ++i)
        holders.push_back(testenv::holdConnectionsAsOtherUser(port, HttpServerService::kMaxConnectionsPerPeer, testenv::kOtherUid + uint(i)));
    for (auto &holder : holders) {
        QByteArray said;
        ASSERT_TRUE(holds(*holder, HttpServerService::kMaxConnectionsPerPeer, said)) << said.constData();
    }
    ASSERT_TRUE(testenv::waitUntil([&] { return service.openConnections() == HttpServerService::kMaxConnections; }, 10000))
        << service.openConnections();

    int asked = 0;
    const qint64 longest = ownerAsksFor(askingMs, asked);
    EXPECT_LT(longest, 1000);
    // The other users held every place of theirs throughout.
    EXPECT_EQ(service.openConnections(), HttpServerService::kMaxConnections);
    std::printf("[ figures  ] the owner's longest wait of %d requests while %d other users held %d unfinished requests each: %lld ms\n",
                asked, kUsers, HttpServerService::kMaxConnectionsPerPeer, static_cast<long long>(longest));
    EXPECT_EQ(otherUserStatus(port, "/health", testenv::kOtherUid + uint(kUsers)), 200);
    EXPECT_EQ(calls.count("start"), asked / 2);
    for (auto &holder : holders)
        end(*holder);
}

// One program of the owner's own holds hundreds of connections open and sends
// nothing on them: the owner's next request, from this or any other program,
// takes the place of the one that waited longest.
TEST_F(ControlInterfacePeers, OneProgramHoldingIdleConnectionsLeavesTheOwnersNextRequestRoom)
{
    const int requests = qEnvironmentVariableIsSet("QUORVIX_FULL_ATTACK") ? 200 : 20;
    constexpr int kHeld = 400;
    const auto holder = holdIdleConnections(port, kHeld);
    QByteArray said;
    ASSERT_TRUE(holds(*holder, kHeld, said)) << said.constData();
    ASSERT_TRUE(testenv::waitUntil([&] { return service.openConnections() == HttpServerService::kMaxConnectionsPerPeer; }))
        << service.openConnections();

    qint64 longest = 0;
    for (int i = 0; i < requests; ++i) {
        QElapsedTimer wait;
        wait.start();
        EXPECT_EQ(ownerStatus(port, i % 2 ? "/api/proxy/start" : "/health", 3000), 200) << "request " << i;
        longest = std::max(longest, wait.elapsed());
    }
    EXPECT_LT(longest, 1000);
    EXPECT_EQ(curlStatus(QStringLiteral("http://127.0.0.1:%1/health").arg(port)), 200) << "another program of the owner's";
    std::printf("[ figures  ] the longest wait of %d next requests while one program held %d idle connections: %lld ms\n", requests, kHeld,
                static_cast<long long>(longest));
    end(*holder);
}

// The helper's local proxies run as the user here, as the stand-in does: what
// they pass on to the control interface comes under the owner's uid, from
// whoever asked them. The start and stop routes refuse it, however it is asked
// for (SOCKS5 or HTTP, an address or a name), and answer the owner's programs
// that ask directly.
TEST_F(ControlInterfacePeers, RequestsPassedOnByTheHelpersProxiesDriveNoProxy)
{
    const QString mac = QStringLiteral("user-30517");
    const int socksPort = hosttest::freePort();
    int httpPort = hosttest::freePort();
    while (httpPort == socksPort)
        httpPort = hosttest::freePort();
    const QString config = hosttest::writeStartConfig(mac, socksPort, httpPort);
    ASSERT_TRUE(ProcessStarter::sharedInstance().installHelper());
    QProcess helper;
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(ProcessStarter::toolPath(), {"service", "1", mac, "0", QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(mac, config),
                                              *ProcessMonitor::buildEncryptCode(mac, "service")});
    const auto listening = [](int port) {
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(200);
    };
    ASSERT_TRUE(testenv::waitUntil([&] { return listening(socksPort) && listening(httpPort); }, 10000)) << helper.readAll().toStdString();

    const QString http = QStringLiteral("http://127.0.0.1:%1").arg(httpPort);
    const QString socks = QStringLiteral("127.0.0.1:%1").arg(socksPort);
    const struct {
        const char *way;
        QStringList proxy;
        const char *host;
    } ways[] = {
        {"HTTP CONNECT to the address", {"-x", http, "--proxytunnel"}, "127.0.0.1"},
        {"HTTP CONNECT to the name", {"-x", http, "--proxytunnel"}, "localhost"},
        {"HTTP request for the name", {"-x", http}, "localhost"},
        {"SOCKS5 to the address", {"--socks5", socks}, "127.0.0.1"},
        {"SOCKS5 to the name", {"--socks5-hostname", socks}, "localhost"},
    };
    std::vector<std::optional<uint>> askers = {std::nullopt};
    if (testenv::otherUserUnavailable().isEmpty())
        askers.push_back(testenv::kOtherUid);
    for (const auto &row : ways) {
        for (const std::optional<uint> &asker : askers) {
            for (const char *route : {"/api/proxy/start", "/api/proxy/stop"}) {
                const QString url = QStringLiteral("http://%1:%2%3").arg(QLatin1String(row.host)).arg(port).arg(QLatin1String(route));
                EXPECT_EQ(curlStatus(url, row.proxy, asker), 403) << row.way << ", " << route << (asker ? " as another user" : " as the owner");
            }
            // What any program may read, it reads through them too.
            EXPECT_EQ(curlStatus(QStringLiteral("http://%1:%2/health").arg(QLatin1String(row.host)).arg(port), row.proxy, asker), 200) << row.way;
        }
    }
    EXPECT_TRUE(calls.isEmpty()) << calls.join(' ').toStdString();
    EXPECT_EQ(helper.state(), QProcess::Running) << helper.readAll().toStdString();

    // The owner's programs asking directly drive the proxy as before.
    EXPECT_EQ(curlStatus(QStringLiteral("http://127.0.0.1:%1/api/proxy/start").arg(port)), 200);
    EXPECT_EQ(curlStatus(QStringLiteral("http://localhost:%1/api/proxy/stop").arg(port)), 200);
    EXPECT_EQ(ownerStatus(port, "/api/proxy/start", 5000), 200);
    EXPECT_EQ(calls, (QStringList{"start", "stop", "start"}));
    helper.terminate();
    if (!helper.waitForFinished(5000))
        end(helper);
}
