// The WebDAV server against a peer that races it, repeats itself, trickles or
// digs deep: nothing outside the share is touched, and every cost is bounded.
#include "host/share/webdav_locks.h"
#include "tests/host_share/webdav_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QXmlStreamReader>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <barrier>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A chain of depth nested folders below folder, made by descriptor so its length is no limit.
bool makeChain(const QString &folder, int depth)
{
    share::Fd at(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < depth && at.valid(); ++level) {
        if (::mkdirat(at.get(), "d", 0755) != 0)
            return false;
        at = share::Fd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return at.valid();
}

bool wellFormed(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

} // namespace

// Between the check of a request's path and its use, a peer swaps a folder on
// the path for a link that leads out; the use must not follow it, on kernels
// with openat2 and on those that walk step by step.
TEST_F(WebdavServerTest, ALinkSwappedInAfterTheCheckLeadsNowhere)
{
    struct Case {
        QByteArray method;
        QByteArray path;
        QByteArray destination;
    };
    const Case cases[] = {
        {"GET", "/docs/up/secret.txt", {}},
        {"PUT", "/docs/up/new.txt", {}},
        {"DELETE", "/docs/up/secret.txt", {}},
        {"MKCOL", "/docs/up/made", {}},
        {"PROPFIND", "/docs/up", {}},
        {"LOCK", "/docs/up/locked.txt", {}},
        {"COPY", "/docs/up/secret.txt", "/stolen.txt"},
        {"COPY", "/in.txt", "/docs/up/copied.txt"},
        {"MOVE", "/in.txt", "/docs/up/moved.txt"},
        {"MOVE", "/docs/up/secret.txt", "/taken"},
    };
    const QString up = root + "/docs/up";
    server->stop();
    server->setAfterCheckHook([&](const QString &path) {
        if (path.startsWith(up) && !QFileInfo(up).isSymLink()) {
            QDir(up).removeRecursively();
            QFile::link("../../outside", up);
        }
    });
    for (const bool openat2 : {true, false}) {
        share::BeneathFolder::useOpenat2(openat2);
        ASSERT_TRUE(server->start(0, "127.0.0.1"));
        for (const Case &c : cases) {
            QFile::remove(up);
            ASSERT_TRUE(QDir().mkpath(up));
            ASSERT_TRUE(sharetest::writeFile(root + "/in.txt", "in"));
            QMap<QByteArray, QByteArray> headers;
            if (c.method == "PROPFIND")
                headers.insert("Depth", "1");
            if (!c.destination.isEmpty())
                headers.insert("Destination", destination(c.destination));
            const QByteArray body = c.method == "PUT" ? QByteArray("evil")
                                    : c.method == "LOCK"
                                        ? "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>"
                                        : QByteArray();
            const auto reply = send(c.method, c.path, body, headers);
            const std::string what = c.method.toStdString() + ' ' + c.path.toStdString() + (openat2 ? " (openat2)" : " (steps)");
            EXPECT_TRUE(QFileInfo(up).isSymLink()) << what << ": the link was never swapped in";
            EXPECT_TRUE(reply.status >= 400) << what << " -> " << reply.status;
            EXPECT_FALSE(reply.body.contains("outside") || reply.body.contains("secret")) << what;
            EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"secret.txt"}) << what;
            EXPECT_EQ(sharetest::readFile(outside + "/secret.txt"), "outside") << what;
            EXPECT_FALSE(QFileInfo::exists(root + "/stolen.txt") || QFileInfo::exists(root + "/taken")) << what;
        }
        server->stop();
    }
}

// Naming one property many times, or many under one long namespace, gives a
// reply of about the request's size: each name once, each namespace declared
// once. Names that would cost far more than their request are refused.
TEST_F(WebdavServerTest, RepeatedNamesAndLongNamespacesDoNotGrowTheReply)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/doc.txt", "text"));
    QByteArray sameName;
    QByteArray manyNames;
    for (int i = 0; i < 1000; ++i) {
        sameName += "<Z:p/>";
        manyNames += "<Z:p" + QByteArray::number(i) + "/>";
    }
    const auto propfind = [](const QByteArray &ns, const QByteArray &names) {
        return "<D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"" + ns + "\"><D:prop>" + names + "</D:prop></D:propfind>";
    };
    const auto proppatch = [](const QByteArray &ns, const QByteArray &names) {
        return "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"" + ns + "\"><D:remove><D:prop>" + names + "</D:prop></D:remove></D:propertyupdate>";
    };
    const QByteArray ns = "urn:" + QByteArray(1000, 'n');
    const QByteArray longer = "urn:" + QByteArray(10000, 'n'); // a thousand names under it pass the bound
    struct Case {
        QByteArray method;
        QByteArray ns;
        QByteArray body;
        int status;
    } cases[] = {
        {"PROPFIND", ns, propfind(ns, sameName), 207},      {"PROPFIND", ns, propfind(ns, manyNames), 207},
        {"PROPPATCH", ns, proppatch(ns, sameName), 207},    {"PROPPATCH", ns, proppatch(ns, manyNames), 207},
        {"PROPFIND", longer, propfind(longer, sameName), 400}, {"PROPPATCH", longer, proppatch(longer, manyNames), 400},
    };
    for (const Case &c : cases) {
        const auto reply = send(c.method, "/doc.txt", c.body, {{"Depth", "0"}});
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << " of " << c.body.size() << " bytes";
        EXPECT_LT(reply.body.size(), 3 * c.body.size()) << c.method.constData() << " of " << c.body.size() << " bytes";
        if (c.status == 207) {
            EXPECT_EQ(reply.body.count(c.ns), 1) << c.method.constData();
            EXPECT_TRUE(wellFormed(reply.body)) << c.method.constData();
        }
    }
}

TEST(WebdavLockTable, BoundsHoldOnePastEachLimit)
{
    using Table = share::WebdavLockTable;
    const auto shared = [](Table &table, const QString &path, const QString &peer, qsizetype owner = 0) {
        return table.lock(path, false, false, QByteArray(owner, 'o'), 60, peer);
    };
    {
        Table table;
        for (int i = 0; i < Table::kLocksPerResource; ++i)
            ASSERT_TRUE(shared(table, "/r", QString::number(i)).granted) << i;
        const auto past = shared(table, "/r", "another");
        EXPECT_FALSE(past.granted);
        EXPECT_TRUE(past.tooMany);
    }
    {
        Table table;
        for (int i = 0; i < Table::kLocksPerPeer; ++i)
            ASSERT_TRUE(shared(table, "/r" + QString::number(i), "peer").granted) << i;
        EXPECT_TRUE(shared(table, "/past", "peer").tooMany);
        EXPECT_TRUE(shared(table, "/past", "other peer").granted);
    }
    {
        Table table;
        for (int i = 0; i < Table::kLocks; ++i)
            ASSERT_TRUE(shared(table, "/r" + QString::number(i), QString::number(i / Table::kLocksPerPeer)).granted) << i;
        EXPECT_TRUE(shared(table, "/past", "a new peer").tooMany);
    }
    {
        Table table;
        EXPECT_TRUE(shared(table, "/r", "peer", Table::kLongestOwner).granted);
        EXPECT_TRUE(shared(table, "/s", "peer", Table::kLongestOwner + 1).tooMany);
    }
}

// Clients that send an exclusive LOCK on one file at the same moment: one wins.
TEST_F(WebdavServerTest, OfConcurrentExclusiveLocksOneIsGranted)
{
    constexpr int kClients = int(WebdavServer::kConnectionsPerPeer) - 2; // room for connections still closing
    const QByteArray body = "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>";
    for (int round = 0; round < 25; ++round) {
        const QByteArray path = "/f" + QByteArray::number(round) + ".txt";
        ASSERT_TRUE(sharetest::writeFile(root + QString::fromLatin1(path), "x"));
        std::barrier start(kClients);
        std::atomic_int granted{0};
        std::atomic_int refused{0};
        std::vector<std::thread> clients;
        for (int client = 0; client < kClients; ++client) {
            clients.emplace_back([&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(server->port());
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
                const QByteArray out = "LOCK " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
                                       + "\r\n\r\n" + body;
                start.arrive_and_wait();
                char status[12] = {};
                if (connected && ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL) == out.size()
                    && ::recv(fd, status, sizeof status, MSG_WAITALL) == sizeof status) {
                    const QByteArray code(status + 9, 3);
                    if (code == "200")
                        ++granted;
                    else if (code == "423")
                        ++refused;
                }
                ::close(fd);
            });
        }
        for (std::thread &client : clients)
            client.join();
        EXPECT_EQ(granted.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), kClients - 1) << "round " << round;
    }
}

// A peer that sends a byte now and then holds no connection past the time-out:
// with every connection of 8 addresses taken so, another peer is served soon.
TEST_F(WebdavServerTest, SlowSendersLoseTheirConnectionsAtTheRequestTimeOut)
{
    restartWith([](WebdavServer &s) {
        s.setAllowedNetworks({{QHostAddress(QStringLiteral("127.0.0.0")), 8}});
        s.setRequestTimeout(1500ms);
    });
    constexpr int kAddresses = 8;
    std::vector<int> slow;
    for (int peer = 0; peer < kAddresses; ++peer) {
        for (unsigned i = 0; i < WebdavServer::kConnectionsPerPeer; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + peer);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(server->port());
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
            const QByteArray head = "PUT /slow.txt HTTP/1.1\r\nHost: x\r\nX-Slow: ";
            ASSERT_EQ(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
            slow.push_back(fd);
        }
    }
    // One byte each, well within the idle time-out, for as long as the connection lasts.
    std::atomic_bool done{false};
    std::atomic_int open{int(slow.size())};
    std::thread trickle([&] {
        std::vector<bool> closed(slow.size());
        for (int tick = 0; tick < 600 && !done && open > 0; ++tick) {
            for (size_t i = 0; i < slow.size(); ++i) {
                if (!closed[i] && ::send(slow[i], "a", 1, MSG_NOSIGNAL) != 1) {
                    closed[i] = true;
                    --open;
                }
            }
            std::this_thread::sleep_for(50ms);   // fixed: the slow peers' pace
        }
    });
    const auto other = [&] { return sharetest::request("127.0.0.1", server->port(), "OPTIONS", "/", {}, {}, "127.0.0.20").status == 200; };
    EXPECT_TRUE(testenv::waitUntil(other, 20000)) << "no other peer was served while the slow senders held on";
    EXPECT_TRUE(testenv::waitUntil([&] { return open == 0; }, 20000)) << open << " slow connections are still open";
    done = true;
    trickle.join();
    for (const int fd : slow)
        ::close(fd);
    // A request that arrives whole in time is served as ever.
    EXPECT_EQ(send("PUT", "/quick.txt", "quick").status, 201);
}

// A chain of folders deeper than a tree is let be is neither listed, copied nor
// removed, and costs one step a level to refuse; one level less is served. Each
// level a walk holds keeps a folder open: walks hold no more than their bound
// of levels in all, so deep walks by many peers at once never take the
// process's last descriptors.
TEST_F(WebdavServerTest, TreesPastTheDepthOrWalkBoundsAreRefusedAndOneLessIsServed)
{
    struct Bound {
        int levels;     // a chain this deep below the tree's top passes the bound; one less does not
        int walkLevels; // the server's bound on walk levels
        int listingRefused;
    } bounds[] = {
        {WebdavServer::kDeepestTree, WebdavServer::kWalkLevels, 403},
        {10, 10, 503},
    };
    for (const Bound &bound : bounds) {
        restartWith([&](WebdavServer &s) { s.setWalkLevels(bound.walkLevels); });
        ASSERT_TRUE(QDir().mkpath(root + "/fits"));
        ASSERT_TRUE(QDir().mkpath(root + "/deep"));
        ASSERT_TRUE(makeChain(root + "/fits", bound.levels - 1));
        ASSERT_TRUE(makeChain(root + "/deep", bound.levels));
        struct Case {
            QByteArray method;
            QByteArray destination;
            int served;
            int refused;
        } cases[] = {
            {"PROPFIND", {}, 207, bound.listingRefused},
            {"COPY", "-copy", 201, 403},
            {"DELETE", {}, 204, 403},
        };
        for (const Case &c : cases) {
            for (const QByteArray &tree : {QByteArray("/fits"), QByteArray("/deep")}) {
                QMap<QByteArray, QByteArray> headers{{"Depth", "infinity"}};
                if (!c.destination.isEmpty())
                    headers.insert("Destination", destination(tree + c.destination));
                const auto reply = send(c.method, tree, {}, headers);
                EXPECT_EQ(reply.status, tree == "/fits" ? c.served : c.refused) << c.method.constData() << ' ' << tree.constData() << " of " << bound.levels;
            }
        }
        EXPECT_FALSE(QFileInfo::exists(root + "/fits"));
        EXPECT_TRUE(QFileInfo::exists(root + "/fits-copy"));
        EXPECT_TRUE(QFileInfo::exists(root + "/deep"));
        EXPECT_FALSE(QFileInfo::exists(root + "/deep-copy"));
        for (const char *tree : {"/fits-copy", "/deep"})
            ASSERT_EQ(QProcess::execute("rm", {"-rf", root + tree}), 0);
    }
}

// However many locks cover a folder and however long their owners, one
// listing's reply is bounded; the lock bounds themselves answer 507.
TEST_F(WebdavServerTest, LocksWithLongOwnersCannotSwellAListing)
{
    ASSERT_TRUE(QDir().mkpath(root + "/many"));
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(sharetest::writeFile(root + QStringLiteral("/many/f%1").arg(i), {}));
    const auto lockinfo = [](qsizetype owner) {
        const QByteArray text(owner - qsizetype(sizeof "<D:owner></D:owner>") + 1, 'o');
        return "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype><D:owner>" + text
               + "</D:owner></D:lockinfo>";
    };
    // The owner is kept as an element of its own, with its namespace declared: a little longer than sent.
    const qsizetype longest = share::WebdavLockTable::kLongestOwner;
    EXPECT_EQ(send("LOCK", "/many", lockinfo(longest + 1), {{"Depth", "infinity"}}).status, 507);
    for (int i = 0; i < share::WebdavLockTable::kLocksPerResource; ++i)
        ASSERT_EQ(send("LOCK", "/many", lockinfo(longest - 64), {{"Depth", "infinity"}}).status, 200) << i;
    EXPECT_EQ(send("LOCK", "/many", lockinfo(longest - 64), {{"Depth", "infinity"}}).status, 507);

    const auto listing = send("PROPFIND", "/many", {}, {{"Depth", "1"}});
    EXPECT_EQ(listing.status, 507);
    EXPECT_LT(listing.body.size(), 1 << 20);
    const auto one = send("PROPFIND", "/many/f1", {}, {{"Depth", "0"}});
    EXPECT_EQ(one.status, 207);
    EXPECT_EQ(one.body.count("<D:activelock>"), share::WebdavLockTable::kLocksPerResource);
}

namespace {
constexpr const char *kInsideMounts = "QUORVIX_SHARE_MOUNTNS";

// The one test again inside a user and mount namespace of its own, where it may mount a file system.
bool runInsideMountNamespace(const char *test, QString &output, int &exitCode)
{
    return sharetest::runUnshared({"-rm", QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=%1").arg(test)}, kInsideMounts, output,
                                  exitCode);
}
} // namespace

// A move from another disk is a copy: it keeps to the write limits as a COPY does.
TEST_F(WebdavServerTest, AMoveFromAnotherDiskKeepsToTheWriteLimits)
{
    RUN_ELSEWHERE(qgetenv(kInsideMounts) == "1", runInsideMountNamespace("WebdavServerTest.AMoveFromAnotherDiskKeepsToTheWriteLimits", output, exitCode),
                  "mount");
    const QString mount = root + "/mnt";
    ASSERT_TRUE(QDir().mkpath(mount));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    restartWith([](WebdavServer &s) { s.setUploadLimits(16, 0); });
    ASSERT_TRUE(sharetest::writeFile(mount + "/big.bin", QByteArray(20, 'b')));
    ASSERT_TRUE(QDir().mkpath(mount + "/tree"));
    ASSERT_TRUE(sharetest::writeFile(mount + "/tree/one", QByteArray(10, '1')));
    ASSERT_TRUE(sharetest::writeFile(mount + "/tree/two", QByteArray(10, '2')));
    ASSERT_TRUE(sharetest::writeFile(mount + "/small.bin", "abc"));
    struct Case {
        QByteArray from;
        QByteArray to;
        int status;
    } cases[] = {
        {"/mnt/big.bin", "/big.bin", 507},
        {"/mnt/tree", "/tree", 507},
        {"/mnt/small.bin", "/small.bin", 201},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(send("MOVE", c.from, {}, {{"Destination", destination(c.to)}}).status, c.status) << c.from.constData();
        EXPECT_EQ(QFileInfo::exists(root + QString::fromLatin1(c.from)), c.status != 201) << c.from.constData();
        EXPECT_EQ(QFileInfo::exists(root + QString::fromLatin1(c.to)), c.status == 201) << c.to.constData();
    }
    EXPECT_EQ(sharetest::readFile(root + "/small.bin"), "abc");
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"mnt", "small.bin"}));
    server->stop();
    ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
}
