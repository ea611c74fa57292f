// The DLNA gate against peers on the network and on this machine: the kit's
// own loopback listener and stop socket take nothing but the gate's, peers
// that trickle and reconnect leave room for another, and a process with more
// descriptors than the kit's select() knows refuses requests instead of
// ending. Each runs in a network namespace of its own (see RUN_IN_OWN_NETWORK).
// QUORVIX_FULL_ATTACK=1 runs the slow-peer attack for its full time, with the
// gate's own time-outs, and prints the figure.
#include "host/share/dlna_gate.h"
#include "host/share/my_dlna_service.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"
#include "tests/host_share/slow_crowd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr const char *kNinthPeer = "10.77.0.20";

// Eight attacking addresses, 10.77.0.10 to .17, and the ninth peer.
bool addCrowd()
{
    QStringList addresses{QString::fromLatin1(kNinthPeer)};
    for (int i = 0; i < 8; ++i)
        addresses.append(QStringLiteral("10.77.0.%1").arg(10 + i));
    for (const QString &address : std::as_const(addresses)) {
        if (QProcess::execute("ip", {"addr", "add", address + "/32", "dev", "qv0"}) != 0)
            return false;
    }
    return true;
}

QString crowdShare()
{
    const QString root = testenv::testRoot() + "/crowd";
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return root;
}

sharetest::Reply description(const MyDLNAService &service, const QString &from)
{
    const QUrl base(service.baseUrl());
    return sharetest::request(base.host(), quint16(base.port()), "GET", "/upnp/ContentDirectory.xml", {}, {}, from);
}

bool isFullAttack() { return qEnvironmentVariableIntValue("QUORVIX_FULL_ATTACK") == 1; }

// The sockets of this process bound to 127.0.0.1 of a type: their ports.
QList<quint16> loopbackSockets(int type, bool listening)
{
    QList<quint16> ports;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        const int fd = entry.toInt();
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != type)
            continue;
        length = sizeof value;
        if (listening && (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value != 1))
            continue;
        sockaddr_in in{};
        socklen_t size = sizeof in;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &size) == 0 && in.sin_family == AF_INET
            && in.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(in.sin_port) != 1900
            && !ports.contains(ntohs(in.sin_port)))
            ports.append(ntohs(in.sin_port));
    }
    return ports;
}

// The ports among these that a connection from 127.0.0.1 gets into within the time.
QList<quint16> connectedWithin(const QList<quint16> &ports, int milliseconds)
{
    std::vector<pollfd> attempts;
    for (const quint16 port : ports) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        attempts.push_back({fd, POLLOUT, 0});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    ::poll(attempts.data(), nfds_t(attempts.size()), 0);
    QList<quint16> connected;
    for (size_t i = 0; i < attempts.size(); ++i) {
        int error = 0;
        socklen_t length = sizeof error;
        if ((attempts[i].revents & POLLOUT) && ::getsockopt(attempts[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
            && error == 0)
            connected.append(ports[qsizetype(i)]);
        ::close(attempts[i].fd);
    }
    return connected;
}

} // namespace

// A program on this machine finds the kit's loopback listener and stop socket
// (here the test itself, which can list the process's sockets; any user can
// read them from /proc/net): no connection of its own gets in, and a
// "ShutDown" datagram, which would end the kit's server, ends nothing. The
// peers on the network are served through the gate throughout, and a stop
// still ends the kit at once.
TEST(DlnaCrowd, OnlyTheGateReachesTheKit)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.OnlyTheGateReachesTheKit");
    ASSERT_TRUE(addCrowd());
    MyDLNAService service;
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000031"));
    ASSERT_EQ(description(service, kNinthPeer).status, 200);

    const QList<quint16> listeners = loopbackSockets(SOCK_STREAM, true);
    ASSERT_FALSE(listeners.isEmpty()) << "the kit's loopback listener was not found";
    const QList<quint16> gotIn = connectedWithin(listeners, 1000);
    EXPECT_TRUE(gotIn.isEmpty()) << "a connection of another's got into the kit's listener on port " << gotIn.value(0);

    const QList<quint16> datagrams = loopbackSockets(SOCK_DGRAM, false);
    ASSERT_FALSE(datagrams.isEmpty()) << "the kit's stop socket was not found";
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (const quint16 port : datagrams) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(sender, "ShutDown", 8, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    ::close(sender);
    std::this_thread::sleep_for(500ms); // the kit's server would have ended by now
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(description(service, kNinthPeer).status, 200) << "request " << i << " after the datagrams";

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(service.stop());
    // The next start waits for the kit's end, which waits for its server.
    EXPECT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000031"));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(description(service, kNinthPeer).status, 200);
    EXPECT_TRUE(service.stop());
}

// Eight addresses each keep as many connections to the gate as they may,
// sending a head a byte at a time and reconnecting the moment one is cut. Each
// holds no more than its share, and the head's time-out cuts them: a ninth peer
// is answered within 2 s throughout.
TEST(DlnaCrowd, EightAddressesThatTrickleAndReconnectLeaveRoomForANinth)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.EightAddressesThatTrickleAndReconnectLeaveRoomForANinth");
    ASSERT_TRUE(addCrowd());
    MyDLNAService service;
    DlnaLimits limits;
    if (!isFullAttack())
        limits.headTimeout = 1s; // so that the peers reconnect within the test
    service.setLimits(limits);
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000032"));
    const QUrl base(service.baseUrl());

    QStringList addresses;
    for (int i = 0; i < 8; ++i)
        addresses.append(QStringLiteral("10.77.0.%1").arg(10 + i));
    // More than an address may hold.
    sharetest::SlowCrowd crowd(addresses, 2 * limits.connectionsPerPeer, base.host(), quint16(base.port()),
                               "GET /upnp/ContentDirectory.xml HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    const int full = int(addresses.size()) * limits.connectionsPerPeer;
    EXPECT_TRUE(testenv::waitUntil([&] { return crowd.held() >= full; }, 10000)) << crowd.held();

    const sharetest::ProbeRecord probe =
        sharetest::probeFor(isFullAttack() ? 40s : 3s, [&] { return description(service, kNinthPeer).status; });
    const int cutDuring = crowd.cut();
    crowd.stop();
    if (isFullAttack())
        std::printf("[ figures ] the ninth peer's longest wait at the DLNA gate under the slow-peer attack: %lld ms "
                    "(%d probes, %d cut)\n",
                    static_cast<long long>(probe.longestMs), probe.probes, cutDuring);
    EXPECT_EQ(probe.unanswered, 0) << "of " << probe.probes;
    EXPECT_LT(probe.longestMs, 2000) << "ms, the ninth peer's longest wait";
    EXPECT_GT(cutDuring, 0);
    EXPECT_TRUE(service.stop());
}

// The soft descriptor limit is raised to the hard one, so the process may hold
// more descriptors than the kit's select() knows. Past the gate's ceiling a
// request is refused 503 rather than handed to the kit on a descriptor it
// would end the process on; below it, served again.
TEST(DlnaCrowd, PastTheKitsDescriptorCeilingARequestIsRefusedNotFatal)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.PastTheKitsDescriptorCeilingARequestIsRefusedNotFatal");
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(FD_SETSIZE + 256))
        GTEST_SKIP() << "the hard descriptor limit, " << limit.rlim_max << ", holds too few past FD_SETSIZE";
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, FD_SETSIZE + 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(addCrowd());
    MyDLNAService service;
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000033"));
    ASSERT_EQ(description(service, kNinthPeer).status, 200);

    // Descriptors up to just past FD_SETSIZE, as a busy process might hold.
    std::vector<int> filler;
    for (int fd = -1; fd < FD_SETSIZE + 8 && (fd = ::eventfd(0, EFD_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    ASSERT_GE(filler.back(), FD_SETSIZE);
    EXPECT_EQ(description(service, kNinthPeer).status, 503);
    EXPECT_EQ(description(service, kNinthPeer).status, 503);
    // Nor would the kit start now: its own descriptors would lie past the ceiling.
    EXPECT_FALSE(DlnaGate::kitDescriptorsLeft());

    for (const int fd : filler)
        ::close(fd);
    EXPECT_TRUE(DlnaGate::kitDescriptorsLeft());
    EXPECT_EQ(description(service, kNinthPeer).status, 200);
    EXPECT_TRUE(service.stop());
}
