// The DLNA gate against peers on the network and on this machine: the kit's
// own loopback listener and stop socket take nothing but the gate's, peers
// that trickle and reconnect leave room for another, and a process with more
// descriptors than the kit's select() knows refuses requests instead of
// ending. Each runs in a network namespace of its own (see RUN_IN_OWN_NETWORK).
// QUORVIX_FULL_ATTACK=1 runs the slow-peer attack for its full time, with the
// gate's own time-outs, and prints the figure.
#include "host/share/dlna_gate.h"
#include "host/share/my_dlna_service.h"
#include "support/other_user.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"
#include "tests/host_share/slow_crowd.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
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

constexpr const char *kNinthPeer = "10.77.0.40";

// The attacking addresses, 10.77.0.10 to .25.
QStringList crowdAddresses(int count)
{
    QStringList addresses;
    for (int i = 0; i < count; ++i)
        addresses.append(QStringLiteral("10.77.0.%1").arg(10 + i));
    return addresses;
}

// Sixteen attacking addresses and the ninth peer.
bool addCrowd()
{
    const QStringList addresses = crowdAddresses(16) << QString::fromLatin1(kNinthPeer);
    for (const QString &address : addresses) {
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

// The ports among these where a request from 127.0.0.1 is answered within the time.
QList<quint16> answeredWithin(const QList<quint16> &ports, int milliseconds)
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
    // A connection the kernel lets in may still be cut once accepted: each that
    // connects sends a request, and only a reply counts.
    static const QByteArray request = "GET /upnp/ContentDirectory.xml HTTP/1.1\r\nHost: x\r\n\r\n";
    QList<quint16> answered;
    QElapsedTimer clock;
    clock.start();
    std::vector<bool> sent(attempts.size(), false);
    while (clock.elapsed() < milliseconds) {
        ::poll(attempts.data(), nfds_t(attempts.size()), 50);
        for (size_t i = 0; i < attempts.size(); ++i) {
            int error = 0;
            socklen_t length = sizeof error;
            if (!sent[i] && (attempts[i].revents & POLLOUT)
                && ::getsockopt(attempts[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                sent[i] = true;
                ::send(attempts[i].fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
                attempts[i].events = POLLIN;
            } else if (sent[i] && (attempts[i].revents & POLLIN)) {
                char byte;
                if (::recv(attempts[i].fd, &byte, 1, MSG_DONTWAIT) == 1 && !answered.contains(ports[qsizetype(i)]))
                    answered.append(ports[qsizetype(i)]);
                attempts[i].events = 0;
            }
        }
    }
    for (const pollfd &attempt : attempts)
        ::close(attempt.fd);
    return answered;
}

} // namespace

// A program on this machine finds the kit's loopback listener and stop socket
// (here the test itself, which can list the process's sockets; any user can
// read them from /proc/net): no connection of its own gets in, and a
// "ShutDown" datagram, which would end the kit's server, ends nothing. The
// peers on the network are served through the gate throughout, and a stop
// still ends the kit at once.
// Where the kernel refuses the listeners' filter (asked for here, as the test
// may run where it is taken), each connection the kit accepts is checked
// instead, and a line says which way holds.
void onlyTheGateReachesTheKit(bool checkAfterAccept)
{
    ASSERT_TRUE(addCrowd());
    sharetest::CapturedLog log;
    MyDLNAService service;
    DlnaLimits limits;
    limits.checkAfterAccept = checkAfterAccept;
    service.setLimits(limits);
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000031"));
    ASSERT_EQ(description(service, kNinthPeer).status, 200);
    EXPECT_EQ(log.count(QStringLiteral("quorvix.share.dlna: no socket filter on the UPnP kit's loopback listeners (as asked)")),
              checkAfterAccept ? 1 : 0);
    if (!checkAfterAccept)
        EXPECT_EQ(log.count(QStringLiteral("quorvix.share.dlna: the UPnP kit's loopback listeners let in only the gate's")), 1);

    const QList<quint16> listeners = loopbackSockets(SOCK_STREAM, true);
    ASSERT_FALSE(listeners.isEmpty()) << "the kit's loopback listener was not found";
    const QList<quint16> gotIn = answeredWithin(listeners, 1000);
    EXPECT_TRUE(gotIn.isEmpty()) << "a request of another's got an answer from the kit's listener on port " << gotIn.value(0);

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
    std::this_thread::sleep_for(500ms); // a fixed quiet window: the kit's server would have ended by now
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

TEST(DlnaCrowd, OnlyTheGateReachesTheKit)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.OnlyTheGateReachesTheKit");
    onlyTheGateReachesTheKit(false);
}

TEST(DlnaCrowd, OnlyTheGateReachesTheKitWhereEachAcceptedConnectionIsChecked)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.OnlyTheGateReachesTheKitWhereEachAcceptedConnectionIsChecked");
    onlyTheGateReachesTheKit(true);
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

    const QStringList addresses = crowdAddresses(8);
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

// Sixteen addresses hold eight connections each, every place at the gate, each
// sending its head a byte at a time and reopening the moment the head's
// time-out or the gate cuts it. A fresh peer's connection takes the place of
// the one that has waited longest for its head: it is served at least 14 times
// in 15. In full, a byte every 9 s against the 10 s time-out and a probe every
// 4 s for 60 s.
TEST(DlnaCrowd, SixteenAddressesThatTrickleAndReconnectLeaveRoomForAFreshPeer)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.SixteenAddressesThatTrickleAndReconnectLeaveRoomForAFreshPeer");
    ASSERT_TRUE(addCrowd());
    MyDLNAService service;
    DlnaLimits limits;
    if (!isFullAttack())
        limits.headTimeout = 2s; // so that the peers reconnect within the test
    service.setLimits(limits);
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000034"));
    const QUrl base(service.baseUrl());
    sharetest::SlowCrowd crowd(crowdAddresses(16), limits.connectionsPerPeer, base.host(), quint16(base.port()),
                               "GET /upnp/ContentDirectory.xml HTTP/1.1\r\nHost: x\r\nX-Slow: ", isFullAttack() ? 9s : 1500ms);
    ASSERT_TRUE(testenv::waitUntil([&] { return crowd.held() >= limits.connections; }, 20000)) << crowd.held();

    const int served = sharetest::servedOf(15, isFullAttack() ? 4s : 500ms, [&] { return description(service, kNinthPeer).status; });
    const int cutDuring = crowd.cut();
    crowd.stop();
    if (isFullAttack())
        std::printf("[ figures ] the fresh peer's probes served under the sixteen-address attack on the DLNA gate: %d of "
                    "15 (%d slow connections cut)\n", served, cutDuring);
    EXPECT_GE(served, 14) << "of 15";
    EXPECT_GT(cutDuring, 0);
    EXPECT_TRUE(service.stop());
}

// A peer that holds as many idle connections as it may and opens one more: its
// oldest idle one is closed and the new one served, the rest kept.
TEST(DlnaCrowd, APeerAtItsLimitLosesItsOldestIdleConnectionNotItsNewest)
{
    RUN_IN_OWN_NETWORK("DlnaCrowd.APeerAtItsLimitLosesItsOldestIdleConnectionNotItsNewest");
    ASSERT_TRUE(addCrowd());
    MyDLNAService service;
    const DlnaLimits limits;
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000035"));
    const QUrl base(service.baseUrl());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < limits.connectionsPerPeer; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(idle.back()->bind(QHostAddress(QString::fromLatin1(kNinthPeer)), 0));
        idle.back()->connectToHost(base.host(), quint16(base.port()));
        ASSERT_TRUE(idle.back()->waitForConnected(3000));
        idle.back()->write("GET /upnp/ContentDirectory.xml HTTP/1.1\r\n"); // unfinished
        idle.back()->flush(); // the gate takes them in the order they come
    }
    EXPECT_EQ(description(service, kNinthPeer).status, 200);
    EXPECT_TRUE(testenv::waitUntil([&] {
        idle.front()->waitForReadyRead(10);
        return idle.front()->state() == QAbstractSocket::UnconnectedState;
    })) << "the oldest idle connection is still open";
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << "connection " << i;
    EXPECT_TRUE(service.stop());
}

namespace {

// Another user's program sends a request to each of the ports on 127.0.0.1:
// the ports that answered.
QStringList answeredForOtherUser(const QList<quint16> &ports)
{
    QStringList list;
    for (const quint16 port : ports)
        list.append(QString::number(port));
    const QString script = QStringLiteral(
        "for p in %1; do exec {fd}<>/dev/tcp/127.0.0.1/$p 2>/dev/null || { echo \"refused $p\"; continue; }; "
        "printf 'GET /upnp/ContentDirectory.xml HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n' >&$fd 2>/dev/null; "
        "if read -t 3 -u $fd line 2>/dev/null; then echo \"reply $p\"; else echo \"none $p\"; fi; exec {fd}>&-; done")
                               .arg(list.join(u' '));
    const auto process = testenv::startAsOtherUser(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    process->waitForFinished(30000);
    const QString output = QString::fromLocal8Bit(process->readAll());
    QStringList answered;
    for (const QString &line : output.split(u'\n')) {
        if (line.startsWith(u"reply "))
            answered.append(line.mid(6));
    }
    return answered;
}

constexpr const char *kAsOrdinaryUser = "QUORVIX_SHARE_AS_ORDINARY_USER";

} // namespace

// Another user of this machine finds the kit's loopback listeners (any user
// can read them from /proc/net) where each accepted connection is checked, as
// where the kernel refuses the filter: none of its requests is answered, while
// the gate's peers are served.
TEST(DlnaCrowd, AnotherUserGetsNothingFromTheKitWhereEachAcceptedConnectionIsChecked)
{
    RUN_IN_OWN_NETWORK_AS("DlnaCrowd.AnotherUserGetsNothingFromTheKitWhereEachAcceptedConnectionIsChecked", true);
    if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(addCrowd());
    MyDLNAService service;
    DlnaLimits limits;
    limits.checkAfterAccept = true;
    service.setLimits(limits);
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000036"));
    const QList<quint16> listeners = loopbackSockets(SOCK_STREAM, true);
    ASSERT_FALSE(listeners.isEmpty()) << "the kit's loopback listener was not found";
    EXPECT_EQ(answeredForOtherUser(listeners), QStringList());
    EXPECT_EQ(description(service, kNinthPeer).status, 200);
    EXPECT_TRUE(service.stop());
}

// An ordinary user starts the DLNA server: on a kernel that refuses such a user
// a socket filter on a TCP listener, each connection the kit accepts is checked
// instead. Either way the server starts, a line says which way holds, a peer
// is served and a program on this machine that reaches the kit's listeners
// gets no answer. Root runs this program again as another uid for it.
TEST(DlnaCrowd, AnOrdinaryUserStartsTheServer)
{
    RUN_IN_OWN_NETWORK_AS("DlnaCrowd.AnOrdinaryUserStartsTheServer", true);
    if (qEnvironmentVariableIntValue(kAsOrdinaryUser) != 1) {
        if (const QString why = testenv::otherUserUnavailable(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(addCrowd());
        qputenv(kAsOrdinaryUser, "1");
        const auto process = testenv::startAsOtherUser(QCoreApplication::applicationFilePath(),
                                                       {QStringLiteral("--gtest_filter=DlnaCrowd.AnOrdinaryUserStartsTheServer")});
        qunsetenv(kAsOrdinaryUser);
        ASSERT_TRUE(process->waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(process->readAll());
        for (const QString &line : output.split(u'\n')) {
            if (line.contains(u"way in force: "))
                std::printf("[ figures ] %s\n", qPrintable(line.mid(line.indexOf(u"way in force: "))));
        }
        EXPECT_EQ(process->exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    ASSERT_NE(::geteuid(), 0u);
    sharetest::CapturedLog log;
    MyDLNAService service;
    ASSERT_TRUE(service.start(crowdShare(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000037"));
    const int filtered = log.count(QStringLiteral("quorvix.share.dlna: the UPnP kit's loopback listeners let in only the gate's"));
    const int checked = log.count(QStringLiteral("quorvix.share.dlna: no socket filter on the UPnP kit's loopback listeners"));
    EXPECT_EQ(filtered + checked, 1);
    const bool refused = log.count(QStringLiteral("(Operation not permitted)")) > 0;
    std::printf("way in force: %s, uid %u\n",
                !checked ? "socket filter" : refused ? "each accepted connection checked, the kernel refused the filter (EPERM)" : "each accepted connection checked",
                ::geteuid());
    EXPECT_EQ(description(service, kNinthPeer).status, 200);
    const QList<quint16> listeners = loopbackSockets(SOCK_STREAM, true);
    ASSERT_FALSE(listeners.isEmpty()) << "the kit's loopback listener was not found";
    const QList<quint16> gotIn = answeredWithin(listeners, 1000);
    EXPECT_TRUE(gotIn.isEmpty()) << "a request of another's got an answer from the kit's listener on port " << gotIn.value(0);
    EXPECT_TRUE(service.stop());
}
