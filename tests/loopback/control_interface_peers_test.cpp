// The control interface against another user of the machine: that user's
// programs hold no more than their share of its connections, read the PAC
// script and the health route, and drive no proxy; the owner is answered
// throughout. The other user is a real uid (root takes it with setpriv).
#include "services/http_server_service.h"
#include "support/other_user.h"
#include "support/test_env.h"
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
    control.isRunning = [] { return false; };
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

// The status the other user's curl gets, 0 for none.
int otherUserStatus(quint16 port, const QByteArray &path)
{
    const auto curl = testenv::startAsOtherUser(QStringLiteral("curl"), {"--noproxy", "*", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                                                      QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(path))});
    testenv::waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 15000);
    return curl->readAll().trimmed().toInt();
}

} // namespace

TEST(ControlInterfacePeers, AnotherUserHoldsNoPlaceOfTheOwnersAndDrivesNoProxy)
{
    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << "no second user: " << why.toStdString();
    const bool fullSize = qEnvironmentVariableIsSet("QUORVIX_FULL_ATTACK");
    QStringList calls;
    AppSetting::setUserIntConfig("valid_port", 0);
    HttpServerService &service = HttpServerService::instance();
    service.setProxyControl(idleProxyControl(calls));
    ASSERT_TRUE(testenv::await(service.startServer()));
    const quint16 port = service.port();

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
    if (!fullSize)
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QByteArray held;
    const bool allOpened = testenv::waitUntil([&] { return (held += holder->readAll()).contains("held"); }, 30000);

    // Meanwhile, and after, the owner's requests are answered within a second.
    qint64 longest = 0;
    QElapsedTimer attack;
    attack.start();
    int asked = 0;
    while (attack.elapsed() < (fullSize ? 30000 : 2000)) {
        for (const QByteArray path : {QByteArray("/health"), QByteArray("/api/proxy/start")}) {
            QElapsedTimer wait;
            wait.start();
            const int status = ownerStatus(port, path, 3000);
            longest = std::max(longest, wait.elapsed());
            EXPECT_EQ(status, 200) << path.constData() << " after " << attack.elapsed() << " ms";
            ++asked;
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(allOpened) << held.constData();
    EXPECT_LT(longest, 1000);
    std::printf("[ figures  ] the owner's longest wait of %d requests while another user held %d connections: %lld ms\n", asked, attackers,
                static_cast<long long>(longest));
    EXPECT_EQ(calls.count("start"), asked / 2);
    holder->kill();
    holder->waitForFinished(5000);
    testenv::await(service.stopServer());
    service.setProxyControl({});
}
