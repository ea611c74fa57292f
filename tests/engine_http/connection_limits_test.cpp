// Who is at the other end of a loopback connection, and how many connections
// the server keeps for each: real sockets, and real programs of another user.
#include "engine/http_server.h"
#include "engine/socket_owner.h"
#include "support/other_user.h"
#include "support/test_env.h"

#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using engine::HttpRequest;
using engine::HttpResponse;
using engine::HttpServer;

namespace {

std::unique_ptr<QTcpSocket> connectedTo(quint16 port, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(address, port);
    socket->waitForConnected(3000);
    return socket;
}

// Closed by the server: the next read sees the end.
bool closedByServer(QTcpSocket &socket)
{
    return testenv::waitUntil([&] {
        socket.waitForReadyRead(10);
        socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 3000);
}

// Still open a moment later: the server kept it.
bool keptByServer(QTcpSocket &socket)
{
    testenv::spin(200);   // a fixed quiet window: a close by the server would land in it
    socket.readAll();
    return socket.state() == QAbstractSocket::ConnectedState;
}

bool otherUserHolds(QProcess &holder)
{
    return testenv::waitUntil([&] { return holder.readAll().contains("held"); }, 10000);
}

// The body of one answer on the connection; empty when none came.
QByteArray readAnswer(QTcpSocket &socket)
{
    QByteArray reply;
    testenv::waitUntil([&] {
        socket.waitForReadyRead(10);
        reply += socket.readAll();
        const qsizetype head = reply.indexOf("\r\n\r\n");
        const qsizetype length = reply.indexOf("Content-Length: ");
        return head >= 0 && length >= 0 && reply.size() >= head + 4 + reply.mid(length + 16, head - length - 16).split('\r').first().toInt();
    });
    const qsizetype head = reply.indexOf("\r\n\r\n");
    return head >= 0 ? reply.mid(head + 4) : QByteArray();
}

QByteArray ask(QTcpSocket &socket, const QByteArray &path)
{
    socket.write("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return readAnswer(socket);
}

// What another user's curl gets for the path: the body, or "failed".
QByteArray otherUserGet(quint16 port, const QByteArray &path, uint uid)
{
    const auto curl = testenv::startAsOtherUser(QStringLiteral("curl"), {"--noproxy", "*", "-s", "--fail", "--max-time", "10",
                                                                      QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(path))}, uid);
    testenv::waitUntil([&] { return curl->state() == QProcess::NotRunning; }, 15000);
    const QByteArray body = curl->readAll();
    return curl->exitCode() == 0 ? body : QByteArray("failed");
}

} // namespace

TEST(SocketOwner, NamesTheUserOfEachLoopbackPeer)
{
    for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer server;
        server.setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(server.listen(address, 0));
        const auto client = connectedTo(server.serverPort(), address);
        ASSERT_TRUE(server.waitForNewConnection(3000));
        std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
        const auto owner = [&](bool table) {
            return table ? engine::tcpPeerOwnerFromProcTable(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort())
                         : engine::tcpPeerOwner(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort());
        };
        for (const bool table : {false, true}) {
            EXPECT_EQ(owner(table), std::optional<uint>(::geteuid())) << (table ? "table" : "diagnostics");
        }
        // No socket is at the other end of a port nobody connected from.
        EXPECT_FALSE(engine::tcpPeerOwner(accepted->peerAddress(), quint16(accepted->peerPort() ^ 1), accepted->localAddress(), accepted->localPort()));
    }

    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << "no second user: " << why.toStdString();
    QTcpServer server;
    server.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto holder = testenv::holdConnectionsAsOtherUser(server.serverPort(), 1);
    ASSERT_TRUE(server.waitForNewConnection(10000)) << holder->readAll().toStdString();
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    EXPECT_EQ(engine::tcpPeerOwner(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort()),
              std::optional<uint>(testenv::kOtherUid));
    EXPECT_EQ(engine::tcpPeerOwnerFromProcTable(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(), accepted->localPort()),
              std::optional<uint>(testenv::kOtherUid));
    holder->kill();
    holder->waitForFinished(5000);
}

// Which programs hold the other end: this one for its own connection, the
// child for the child's, none for a port nobody connected from.
TEST(SocketOwner, NamesTheProcessesThatHoldEachLoopbackPeer)
{
    QTcpServer server;
    server.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto holders = [](const QTcpSocket &accepted, int portShift = 0) {
        return engine::tcpPeerProcesses(accepted.peerAddress(), quint16(accepted.peerPort() ^ portShift), accepted.localAddress(), accepted.localPort());
    };
    const auto client = connectedTo(server.serverPort());
    ASSERT_TRUE(server.waitForNewConnection(3000));
    std::unique_ptr<QTcpSocket> own(server.nextPendingConnection());
    EXPECT_EQ(holders(*own), QList<pid_t>{::getpid()});
    EXPECT_TRUE(holders(*own, 1).isEmpty());

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && echo held && exec sleep 60").arg(server.serverPort())});
    ASSERT_TRUE(testenv::waitUntil([&] { return child.readAll().contains("held"); }, 10000));
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(3000));
    std::unique_ptr<QTcpSocket> childs(server.nextPendingConnection());
    EXPECT_EQ(holders(*childs), QList<pid_t>{pid_t(child.processId())});
    child.kill();
    child.waitForFinished(5000);
}

// One peer, or one user of this machine, never holds more than its share of
// the connections: one past it takes the place of that peer's connection that
// has waited longest for its next request, so a program holding connections it
// never uses does not shut out the next one. A connection being answered keeps
// its place; only when all are being answered is the newcomer closed. Each
// request names the user it came from.
TEST(HttpServerConnections, OnePastAPeersShareTakesThePlaceOfItsLongestWaiting)
{
    HttpServer server;
    server.setConnectionLimits({5, 3});
    server.route(QStringLiteral("/who"), [](const HttpRequest &request) {
        return HttpResponse::text(request.peerUid ? QString::number(*request.peerUid) : QStringLiteral("unknown"));
    });
    bool released = false;
    server.route(QStringLiteral("/hold"), [&released](HttpRequest) -> QCoro::Task<HttpResponse> {
        while (!released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_return HttpResponse::text(QStringLiteral("held"));
    });
    ASSERT_TRUE(server.listen());

    std::vector<std::unique_ptr<QTcpSocket>> own;
    for (int i = 0; i < 3; ++i) {
        own.push_back(connectedTo(server.port()));
        ASSERT_TRUE(testenv::waitUntil([&] { return server.openConnections() == i + 1; }));
    }
    // a b c wait; d takes a's place.
    own.push_back(connectedTo(server.port()));
    EXPECT_TRUE(closedByServer(*own[0])) << "the longest waiting";
    EXPECT_EQ(ask(*own[3], "/who"), QByteArray::number(::geteuid()));
    // An answer starts the wait anew: after b's, c has waited longest.
    EXPECT_EQ(ask(*own[1], "/who"), QByteArray::number(::geteuid()));
    own.push_back(connectedTo(server.port()));
    EXPECT_TRUE(closedByServer(*own[2]));
    for (const int kept : {1, 3, 4})
        EXPECT_TRUE(keptByServer(*own[kept])) << kept;
    EXPECT_EQ(server.openConnections(), 3);

    // While all three are being answered, no place is given up.
    for (const int held : {1, 3, 4})
        own[held]->write("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    testenv::spin(100);   // a fixed quiet window for the three requests to reach their handler
    const auto past = connectedTo(server.port());
    EXPECT_TRUE(closedByServer(*past)) << "one past a share that is all being answered";
    released = true;
    for (const int held : {1, 3, 4})
        EXPECT_EQ(readAnswer(*own[held]), "held") << held;
}

// The total counts other users only: however many of them fill it, the owner's
// programs keep their share apart. At the total, a newcomer takes the place of
// the connection that has waited longest for its request head, whoever holds
// it, so users who hold their places with requests they never finish keep no
// one else out. The other users are real uids (root takes them with setpriv).
TEST(HttpServerConnections, OtherUsersShareTheTotalAndTheOwnerHasRoomApart)
{
    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << "no second user: " << why.toStdString();
    HttpServer server;
    server.setConnectionLimits({4, 3});
    server.route(QStringLiteral("/who"), [](const HttpRequest &request) {
        return HttpResponse::text(request.peerUid ? QString::number(*request.peerUid) : QStringLiteral("unknown"));
    });
    ASSERT_TRUE(server.listen());
    std::vector<std::unique_ptr<QTcpSocket>> own;
    for (int i = 0; i < 3; ++i)
        own.push_back(connectedTo(server.port()));
    ASSERT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 3; }));

    // Two users each open far more than their share, each with a request it never finishes.
    const auto first = testenv::holdConnectionsAsOtherUser(server.port(), 10, testenv::kOtherUid);
    ASSERT_TRUE(otherUserHolds(*first));
    EXPECT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 3 + 3; })) << server.openConnections();
    const auto second = testenv::holdConnectionsAsOtherUser(server.port(), 10, testenv::kOtherUid + 1);
    ASSERT_TRUE(otherUserHolds(*second));
    EXPECT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 3 + 4; })) << server.openConnections();
    testenv::spin(200);   // a fixed quiet window: a connection past the total would be kept in it
    EXPECT_EQ(server.openConnections(), 3 + 4);
    for (auto &socket : own)
        EXPECT_TRUE(keptByServer(*socket));

    // A third user is answered, and so is the owner's next program.
    EXPECT_EQ(otherUserGet(server.port(), "/who", testenv::kOtherUid + 2), QByteArray::number(testenv::kOtherUid + 2));
    own.push_back(connectedTo(server.port()));
    EXPECT_EQ(ask(*own.back(), "/who"), QByteArray::number(::geteuid()));
    EXPECT_TRUE(closedByServer(*own.front())) << "the owner's longest waiting gave its place";
    // The third user's place was taken from one of the others, and is given back.
    EXPECT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 3 + 3; })) << server.openConnections();
    for (const auto &holder : {first.get(), second.get()}) {
        holder->kill();
        holder->waitForFinished(5000);
    }
}

// Out of descriptors, Qt's server stops accepting and never starts again by
// itself: once descriptors are free again, new connections are served.
TEST(HttpServerConnections, AcceptingStartsAgainAfterTheDescriptorsRanOut)
{
    HttpServer server;
    server.route(QStringLiteral("/"), [](const HttpRequest &) { return HttpResponse::text(QStringLiteral("served")); });
    ASSERT_TRUE(server.listen());
    // A client that connects when told to, once this process has no descriptor
    // left. It is told by a rename, which takes no descriptor: meanwhile this
    // process makes no call of its own that might want one (the sanitizers'
    // checks of a call open a pipe, and would fail).
    const QString ready = testenv::testRoot() + QStringLiteral("/connect-now");
    const QString waiting = ready + QStringLiteral(".waiting");
    QFile::remove(ready);
    {
        QFile flag(waiting);
        ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
    }
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("until [ -e '%2' ]; do sleep 0.02; done; "
                                                                 "exec 3<>/dev/tcp/127.0.0.1/%1 && "
                                                                 "printf 'GET / HTTP/1.1\\r\\nHost: x\\r\\nConnection: close\\r\\n\\r\\n' >&3 && "
                                                                 "timeout 20 cat <&3").arg(server.port()).arg(ready)});
    ASSERT_TRUE(client.waitForStarted(5000));
    const QByteArray from = QFile::encodeName(waiting);
    const QByteArray to = QFile::encodeName(ready);

    rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> taken;
    const int highest = ::dup(0);
    ::close(highest);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        taken.push_back(fd);
    ::rename(from.constData(), to.constData());
    // The connection waits in the backlog while accepting fails.
    testenv::spin(500);   // fixed: how long accepting fails, the time under test
    for (const int fd : taken)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QByteArray output;
    EXPECT_TRUE(testenv::waitUntil([&] { return (output += client.readAll()).contains("served"); }, 5000)) << output.constData();
    client.kill();
    client.waitForFinished(5000);
}
