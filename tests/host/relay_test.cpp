// The kestro stand-in's SOCKS and HTTP ports as a relay: every byte both ways, an
// end of stream passed on as a half-close, many tunnels at once. The stand-in is a
// real child process; the clients and destinations are plain blocking sockets on
// threads of their own, so nothing here waits on this process's event loop.
#include "host/helper_control/process_monitor.h"
#include "host/helper_control/process_starter.h"
#include "tests/host/host_channel.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace relay_test {

const QString kMac = QStringLiteral("user-30517");

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool listening(int port)
{
    const int fd = connectLoopback(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

bool sendAll(int fd, const QByteArray &data)
{
    for (qsizetype at = 0; at < data.size();) {
        const ssize_t n = ::send(fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

// Reads until the peer's end of stream, or until `until` is met (a byte at a time
// then, so that nothing after it is taken); gives up after 20 s without a byte.
QByteArray receive(int fd, const std::function<bool(const QByteArray &)> &until = {})
{
    QByteArray got;
    char chunk[64 * 1024];
    pollfd p{fd, POLLIN, 0};
    while (!(until && until(got)) && ::poll(&p, 1, 20000) > 0) {
        const ssize_t n = ::recv(fd, chunk, until ? 1 : sizeof chunk, 0);
        if (n <= 0)
            break;
        got.append(chunk, n);
    }
    return got;
}

QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed) >> 3);
    return data;
}

// A destination on 127.0.0.1 that runs `serve` on each connection, on a thread of its own.
class Destination {
public:
    explicit Destination(std::function<void(int)> serve) : m_serve(std::move(serve))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), len);
        ::listen(m_fd, 512);
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                m_workers.emplace_back([this, client] {
                    m_serve(client);
                    ::close(client);
                });
            }
        });
    }
    ~Destination()
    {
        ::shutdown(m_fd, SHUT_RDWR); // wakes the blocked accept
        m_acceptor.join();
        for (std::thread &t : m_workers)
            t.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    std::function<void(int)> m_serve;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

enum class Way { Socks, HttpConnect };

// A tunnel to 127.0.0.1:port through the stand-in; -1 when it refused.
int openTunnel(Way way, int proxyPort, int port)
{
    const int fd = connectLoopback(proxyPort);
    if (fd < 0)
        return -1;
    bool ok = false;
    if (way == Way::Socks) {
        QByteArray request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
        request.append(char(port >> 8)).append(char(port & 0xff));
        ok = sendAll(fd, request) && receive(fd, [](const QByteArray &g) { return g.size() >= 12; }).startsWith(QByteArray("\x05\x00\x05\x00", 4));
    } else {
        ok = sendAll(fd, QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: x\r\n\r\n").arg(port).toLatin1())
             && receive(fd, [](const QByteArray &g) { return g.contains("\r\n\r\n"); }).startsWith("HTTP/1.1 200");
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        socksPort = hosttest::freePort();
        httpPort = hosttest::freePort();
        while (httpPort == socksPort)
            httpPort = hosttest::freePort();
        const QString config = hosttest::writeStartConfig(kMac, socksPort, httpPort);
        ASSERT_TRUE(ProcessStarter::sharedInstance().installHelper());
        const QString item = QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(kMac, config);
        service.start(ProcessStarter::toolPath(), {"service", "1", kMac, "0", item, *ProcessMonitor::buildEncryptCode(kMac, "service")});
        ASSERT_TRUE(testenv::waitUntil([&] { return listening(socksPort) && listening(httpPort); }, 5000));
    }

    void TearDown() override
    {
        service.terminate();
        if (!service.waitForFinished(5000)) {
            service.kill();
            service.waitForFinished(5000);
        }
    }

    int proxyPort(Way way) const { return way == Way::Socks ? socksPort : httpPort; }

    QProcess service;
    int socksPort = 0;
    int httpPort = 0;
};

} // namespace relay_test

using namespace relay_test;

// A destination that writes everything and closes at once, and a client that sends
// everything and half-closes at once, before reading what comes back.
TEST_F(Relay, EveryByteArrivesBothWaysWhenASideEndsAtOnce)
{
    const QByteArray download = pattern(16 << 20, 7);
    const QByteArray upload = pattern(4 << 20, 3);
    Destination sender([&](int fd) { sendAll(fd, download); });
    // Reads to the client's end of stream, then answers with all it read.
    Destination echo([&](int fd) { sendAll(fd, receive(fd)); });
    for (const Way way : {Way::Socks, Way::HttpConnect}) {
        for (int round = 0; round < 3; ++round) {
            const int down = openTunnel(way, proxyPort(way), sender.port());
            ASSERT_GE(down, 0);
            EXPECT_TRUE(receive(down) == download) << "download, way " << int(way) << " round " << round;
            ::close(down);

            const int up = openTunnel(way, proxyPort(way), echo.port());
            ASSERT_GE(up, 0);
            ASSERT_TRUE(sendAll(up, upload));
            ::shutdown(up, SHUT_WR);
            EXPECT_TRUE(receive(up) == upload) << "half-close, way " << int(way) << " round " << round;
            ::close(up);
        }
    }
}

// Bytes sent with the request, before the tunnel is up, and an absolute-URI request
// whose client half-closes right after it: both reach the destination whole.
TEST_F(Relay, BytesSentBeforeTheTunnelIsUpArriveFirst)
{
    Destination echo([&](int fd) { sendAll(fd, receive(fd)); });
    const QByteArray early = pattern(100 * 1024, 5);
    struct Case {
        Way way;
        QByteArray head;
        int skip; // reply bytes before the echo
    };
    QByteArray socks("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    socks.append(char(echo.port() >> 8)).append(char(echo.port() & 0xff));
    const QByteArray connect = QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: x\r\n\r\n").arg(echo.port()).toLatin1();
    const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
    for (const Case &c : {Case{Way::Socks, socks, 12}, Case{Way::HttpConnect, connect, int(established.size())}}) {
        const int fd = connectLoopback(proxyPort(c.way));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.head + early));
        ::shutdown(fd, SHUT_WR);
        const QByteArray got = receive(fd);
        ::close(fd);
        EXPECT_TRUE(got.mid(c.skip) == early) << int(c.way) << ": " << got.size() << " bytes";
    }
    // An absolute-URI request: the destination sees it in origin form, then the body.
    const int fd = connectLoopback(httpPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, QStringLiteral("POST http://127.0.0.1:%1/up HTTP/1.1\r\nHost: x\r\nProxy-Connection: keep-alive\r\nContent-Length: %2\r\n\r\n")
                                    .arg(echo.port())
                                    .arg(early.size())
                                    .toLatin1()
                                + early));
    ::shutdown(fd, SHUT_WR);
    const QByteArray got = receive(fd);
    ::close(fd);
    EXPECT_TRUE(got.startsWith("POST /up HTTP/1.1\r\n")) << got.left(80).toStdString();
    EXPECT_FALSE(got.toLower().contains("proxy-connection"));
    EXPECT_TRUE(got.endsWith("Connection: close\r\n\r\n" + early));
}

TEST_F(Relay, ManyTunnelsAtOnceEachCarryTheirOwnBytesWhole)
{
    constexpr int kTunnels = 200;
    Destination echo([&](int fd) { sendAll(fd, receive(fd)); });
    std::atomic<int> whole{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kTunnels; ++i) {
        clients.emplace_back([&, i] {
            const Way way = i % 2 ? Way::Socks : Way::HttpConnect;
            const int fd = openTunnel(way, proxyPort(way), echo.port());
            if (fd < 0)
                return;
            const QByteArray mine = pattern(256 * 1024 + i, char(i));
            if (sendAll(fd, mine) && ::shutdown(fd, SHUT_WR) == 0 && receive(fd) == mine)
                ++whole;
            ::close(fd);
        });
    }
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(whole.load(), kTunnels);
}

// A refused handshake or an unreachable destination gets its reply, then the end.
TEST_F(Relay, RefusalsAreAnsweredThenClosed)
{
    const int closed = hosttest::freePort();
    QByteArray socksToClosed("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    socksToClosed.append(char(closed >> 8)).append(char(closed & 0xff));
    struct Case {
        int port;
        QByteArray sent;
        QByteArray reply;
    };
    const Case cases[] = {
        {socksPort, QByteArray("\x05\x01\x02", 3), QByteArray("\x05\xff", 2)},
        {socksPort, QByteArray("\x05\x01\x00\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", 13), QByteArray("\x05\x00\x05\x07", 4)},
        {socksPort, socksToClosed, QByteArray("\x05\x00\x05\x05", 4)},
        {httpPort, QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(closed).toLatin1(), "HTTP/1.1 502"},
        {httpPort, "GET /relative HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {httpPort, "GET\r\n\r\n", "HTTP/1.1 400"},
        {httpPort, "GET http://x/ HTTP/1.1\r\n" + QByteArray(70 * 1024, 'a'), "HTTP/1.1 431"},
    };
    for (const Case &c : cases) {
        const int fd = connectLoopback(c.port);
        ASSERT_GE(fd, 0);
        sendAll(fd, c.sent);
        const QByteArray got = receive(fd);
        ::close(fd);
        EXPECT_TRUE(got.startsWith(c.reply)) << c.sent.left(40).toHex().toStdString() << " -> " << got.toHex().toStdString();
    }
}
