// The WebDAV server against many peers at once: replies that would be huge are
// judged before they are built, what the requests under way hold shares one
// budget, and peers that trickle and reconnect leave room for another. Peers
// are addresses of loopback (127.0.0.2 and on). QUORVIX_FULL_ATTACK=1 runs the
// attacks for their full time and prints the figures.
#include "tests/host_share/slow_crowd.h"
#include "tests/host_share/webdav_fixture.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace std::chrono_literals;

namespace {

bool fullCrowd() { return qEnvironmentVariableIntValue("QUORVIX_FULL_ATTACK") == 1; }

// A socket connected to port on 127.0.0.1 from 127.0.0.<from>; -1 when refused.
int connectFromLoopback(int from, quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + unsigned(from));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{60, 0}; // generous: a busy machine under the sanitizers is slow to answer
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a whole request and reads the status of its reply; 0 when the connection was cut first.
int statusOf(int fd, const QByteArray &request)
{
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return 0;
        sent += n;
    }
    char head[12] = {};
    if (::recv(fd, head, sizeof head, MSG_WAITALL) != sizeof head || std::memcmp(head, "HTTP/1.1 ", 9) != 0)
        return 0;
    return QByteArray(head + 9, 3).toInt();
}

QByteArray propfindRequest(const QByteArray &body, const QByteArray &depth = "1")
{
    return "PROPFIND / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nDepth: " + depth
           + "\r\nContent-Type: application/xml\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
           + body;
}

// The kilobytes the process held at most since the last reset. Under the
// address sanitizer, whose quarantine and redzones swell the resident size,
// the bytes allocated, as a watch samples them.
class MemoryPeak {
public:
    MemoryPeak()
    {
#if defined(__SANITIZE_ADDRESS__)
        m_watch = std::thread([this] {
            while (!m_done) {
                m_peak = std::max<long>(m_peak, long(__sanitizer_get_current_allocated_bytes() / 1024));
                std::this_thread::sleep_for(1ms);   // fixed: the sampling interval
            }
        });
#else
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the high-water mark
#endif
    }
    ~MemoryPeak()
    {
        m_done = true;
        if (m_watch.joinable())
            m_watch.join();
    }
    long kilobytes()
    {
#if defined(__SANITIZE_ADDRESS__)
        return m_peak;
#else
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stol(line.substr(6));
        }
        return -1;
#endif
    }

private:
    std::atomic_bool m_done{false};
    std::atomic_long m_peak{0};
    std::thread m_watch;
};

} // namespace

// Eight addresses with eight connections each send a PROPFIND of 374 KB that
// names 35,000 distinct properties over a folder of 100 files: the reply would
// hold each name missing for each file, some 47 MB. It is judged past the cap
// from the request and the folder before any of it is built, and the reading
// of many such bodies at once is held to the memory budget, so the process
// stays well within 256 MB. A plain request is served as ever after.
TEST_F(WebdavServerTest, APropfindOfThousandsOfNamesIsJudgedBeforeItIsBuilt)
{
    restartWith([](WebdavServer &s) { s.setAllowedNetworks({{QHostAddress(QStringLiteral("127.0.0.0")), 8}}); });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(
            sharetest::writeFile(root + QStringLiteral("/file%1.txt").arg(i, 3, 10, QLatin1Char('0')), "content"));
    QByteArray body = "<D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"u\"><D:prop>";
    for (int i = 0; i < 35000; ++i)
        body += "<Z:p" + QByteArray::number(i) + "/>";
    body += "</D:prop></D:propfind>";
    ASSERT_GT(body.size(), 370000);
    const QByteArray request = propfindRequest(body);

    constexpr int kAddresses = 8;
    constexpr int kEach = 8;
    const auto attackTime = fullCrowd() ? 30s : 0s; // else one request each
    std::atomic_int judged{0};                      // 507
    std::atomic_int declined{0};                    // 503, the budget short, or cut at the cap of connections
    std::atomic_int other{0};
    std::atomic_int cut{0};
    MemoryPeak peak;
    const long before = peak.kilobytes();
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> peers;
    for (int address = 0; address < kAddresses; ++address) {
        for (int i = 0; i < kEach; ++i) {
            peers.emplace_back([&, address] {
                do {
                    const int fd = connectFromLoopback(2 + address, server->port());
                    const int status = fd < 0 ? 0 : statusOf(fd, request);
                    if (fd >= 0)
                        ::close(fd);
                    if (status == 507)
                        ++judged;
                    else if (status == 503)
                        ++declined;
                    else if (status == 0)
                        ++cut;
                    else
                        ++other;
                } while (clock.elapsed() < std::chrono::milliseconds(attackTime).count());
            });
        }
    }
    for (std::thread &peer : peers)
        peer.join();
    const long peakKb = peak.kilobytes();
    if (fullCrowd())
        std::printf("[ figures ] peak of the process under the PROPFIND attack: %ld MB, %ld MB before (%d judged, %d "
                    "declined, %d cut)\n",
                    peakKb / 1024, before / 1024, judged.load(), declined.load(), cut.load());
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(judged.load(), 0) << "no body was read to be judged";
    EXPECT_LT(peakKb, 256 * 1024) << "kilobytes at most, " << judged.load() << " judged, " << declined.load()
                                  << " declined";
    EXPECT_TRUE(testenv::waitUntil([&] { return server->memoryInUse() == 0; }, 60000))
        << server->memoryInUse() << " bytes still held";

    const auto plain = send("PROPFIND", "/", "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/></D:prop></D:propfind>",
                            {{"Depth", "1"}});
    EXPECT_EQ(plain.status, 207);
    EXPECT_EQ(plain.body.count("<D:response>"), 101);
}

// A reply waiting for a peer that does not read it holds its share of the
// budget: while it does, a request that needs as much is refused 503 rather
// than built; once it is read, the same request is served.
TEST_F(WebdavServerTest, RequestsUnderWayShareOneMemoryBudget)
{
    constexpr int kFiles = 150;
    const QByteArray value(60 * 1024, 'v');
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray name = "/big" + QByteArray::number(i) + ".txt";
        ASSERT_TRUE(sharetest::writeFile(root + QString::fromLatin1(name), "x"));
        const QByteArray set = "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop><Z:note>" + value
                               + "</Z:note></D:prop></D:set></D:propertyupdate>";
        ASSERT_EQ(send("PROPPATCH", name, set).status, 207) << i;
    }
    // About 9 MB a reply: more than the sockets' buffers take, and more than half the budget.
    restartWith([](WebdavServer &s) { s.setMemoryBudget(qint64(14) << 20); });
    const QByteArray request = propfindRequest({});

    const int reader = connectFromLoopback(1, server->port(), 4096);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(statusOf(reader, request), 207);
    ASSERT_TRUE(testenv::waitUntil([&] { return server->memoryInUse() > (qint64(8) << 20); }, 30000))
        << server->memoryInUse();

    const auto refused = send("PROPFIND", "/", {}, {{"Depth", "1"}});
    EXPECT_EQ(refused.status, 503);

    QByteArray rest;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(reader, chunk, sizeof chunk, 0)) > 0;)
        rest.append(chunk, n);
    ::close(reader);
    EXPECT_TRUE(rest.endsWith("</D:multistatus>\n"));
    EXPECT_TRUE(testenv::waitUntil([&] { return server->memoryInUse() == 0; }, 60000)) << server->memoryInUse();

    const auto served = send("PROPFIND", "/", {}, {{"Depth", "1"}});
    EXPECT_EQ(served.status, 207);
    EXPECT_EQ(served.body.count("</D:response>"), kFiles + 1);
    EXPECT_GT(served.body.size(), kFiles * value.size());
}

// Eight addresses each keep as many connections as they may, sending a head a
// byte at a time and reconnecting the moment one is cut. Each holds no more
// than its share, which leaves room: a ninth peer is answered within 2 s
// throughout.
TEST_F(WebdavServerTest, EightAddressesThatTrickleAndReconnectLeaveRoomForANinth)
{
    restartWith([](WebdavServer &s) {
        s.setAllowedNetworks({{QHostAddress(QStringLiteral("127.0.0.0")), 8}});
        if (!fullCrowd())
            s.setHeadTimeout(1s); // so that the peers reconnect within the test
    });
    QStringList addresses;
    for (int i = 0; i < 8; ++i)
        addresses.append(QStringLiteral("127.0.0.%1").arg(2 + i));
    // More than an address may hold.
    sharetest::SlowCrowd crowd(addresses, 2 * int(WebdavServer::kConnectionsPerPeer), QStringLiteral("127.0.0.1"),
                               server->port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    const int full = int(addresses.size() * WebdavServer::kConnectionsPerPeer);
    ASSERT_TRUE(testenv::waitUntil([&] { return crowd.held() >= full; }, 10000)) << crowd.held();

    const sharetest::ProbeRecord probe = sharetest::probeFor(fullCrowd() ? 40s : 3s, [&] {
        return sharetest::request("127.0.0.1", server->port(), "OPTIONS", "/", {}, {}, "127.0.0.20").status;
    });
    const int cutDuring = crowd.cut();
    crowd.stop();
    if (fullCrowd())
        std::printf(
            "[ figures ] the ninth peer's longest wait under the slow-peer attack: %lld ms (%d probes, %d cut)\n",
            static_cast<long long>(probe.longestMs), probe.probes, cutDuring);
    EXPECT_EQ(probe.unanswered, 0) << "of " << probe.probes;
    EXPECT_LT(probe.longestMs, 2000) << "ms, the ninth peer's longest wait";
    EXPECT_GT(cutDuring, 0) << "no slow connection was cut at the head's time-out";
}

// Sixteen addresses hold eight connections each, every place there is, each
// sending its head a byte at a time and reopening the moment the head's
// time-out or the server cuts it. A fresh peer's connection takes the place
// of the one that has waited longest for its head: it is served at least 14
// times in 15. In full, a byte every 9 s against the 10 s time-out and a probe
// every 4 s for 60 s.
TEST_F(WebdavServerTest, SixteenAddressesThatTrickleAndReconnectLeaveRoomForAFreshPeer)
{
    restartWith([](WebdavServer &s) {
        s.setAllowedNetworks({{QHostAddress(QStringLiteral("127.0.0.0")), 8}});
        if (!fullCrowd())
            s.setHeadTimeout(2s); // so that the peers reconnect within the test
    });
    QStringList addresses;
    for (int i = 0; i < 16; ++i)
        addresses.append(QStringLiteral("127.0.0.%1").arg(2 + i));
    sharetest::SlowCrowd crowd(addresses, int(WebdavServer::kConnectionsPerPeer), QStringLiteral("127.0.0.1"),
                               server->port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ", fullCrowd() ? 9s : 1500ms);
    ASSERT_TRUE(testenv::waitUntil([&] { return crowd.held() >= int(WebdavServer::kConnections); }, 20000)) << crowd.held();

    const int served = sharetest::servedOf(15, fullCrowd() ? 4s : 500ms, [&] {
        return sharetest::request("127.0.0.1", server->port(), "OPTIONS", "/", {}, {}, "127.0.0.40").status;
    });
    const int cutDuring = crowd.cut();
    crowd.stop();
    if (fullCrowd())
        std::printf("[ figures ] the fresh peer's probes served under the sixteen-address attack on WebDAV: %d of 15 "
                    "(%d slow connections cut)\n", served, cutDuring);
    EXPECT_GE(served, 14) << "of 15";
    EXPECT_GT(cutDuring, 0);
}
