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
    testenv::spin(200);
    socket.readAll();
    return socket.state() == QAbstractSocket::ConnectedState;
}

bool otherUserHolds(QProcess &holder)
{
    return testenv::waitUntil([&] { return holder.readAll().contains("held"); }, 10000);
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

// One peer, or one user of this machine, never holds more than its share of
// the connections, nor anyone more than the server's total: what is past
// either is closed as it comes; each request names the user it came from.
TEST(HttpServerConnections, AreCappedInAllAndForEachUser)
{
    HttpServer server;
    server.setConnectionLimits({5, 3});
    server.route(QStringLiteral("/who"), [](const HttpRequest &request) {
        return HttpResponse::text(request.peerUid ? QString::number(*request.peerUid) : QStringLiteral("unknown"));
    });
    ASSERT_TRUE(server.listen());

    std::vector<std::unique_ptr<QTcpSocket>> own;
    for (int i = 0; i < 3; ++i)
        own.push_back(connectedTo(server.port()));
    ASSERT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 3; }));
    const auto past = connectedTo(server.port());
    EXPECT_TRUE(closedByServer(*past)) << "one past the user's share";
    for (auto &socket : own)
        EXPECT_TRUE(keptByServer(*socket));
    own.front()->write("GET /who HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    ASSERT_TRUE(testenv::waitUntil([&] { own.front()->waitForReadyRead(10); reply += own.front()->readAll(); return reply.contains("\r\n\r\n"); }));
    EXPECT_TRUE(reply.endsWith("\r\n\r\n" + QByteArray::number(::geteuid()))) << reply.constData();

    // Another user has a share of its own, within the total.
    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << "no second user: " << why.toStdString();
    const auto holder = testenv::holdConnectionsAsOtherUser(server.port(), 10);
    ASSERT_TRUE(otherUserHolds(*holder));
    // It gets two: its third place would pass the total.
    EXPECT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 5; })) << server.openConnections();
    testenv::spin(200);
    EXPECT_EQ(server.openConnections(), 5);
    for (auto &socket : own)
        EXPECT_TRUE(keptByServer(*socket));
    // A place given back is taken again.
    own.pop_back();
    ASSERT_TRUE(testenv::waitUntil([&] { return server.openConnections() == 4; }));
    own.push_back(connectedTo(server.port()));
    EXPECT_TRUE(keptByServer(*own.back()));
    EXPECT_EQ(server.openConnections(), 5);
    holder->kill();
    holder->waitForFinished(5000);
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
    testenv::spin(500);
    for (const int fd : taken)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QByteArray output;
    EXPECT_TRUE(testenv::waitUntil([&] { return (output += client.readAll()).contains("served"); }, 5000)) << output.constData();
    client.kill();
    client.waitForFinished(5000);
}
