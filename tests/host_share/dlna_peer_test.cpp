// The DLNA media server against hostile peers on its network: event callbacks,
// body sizes and depths, subscriptions, slow senders and a stop while a peer
// streams. Each runs in a network namespace of its own, where the peers are
// extra addresses on the namespace's link.
#include "host/share/my_dlna_service.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr const char *kPeer = "10.77.0.3";
constexpr const char *kOtherPeer = "10.77.0.4";
constexpr const char *kThirdPeer = "10.77.0.5";

bool addPeers()
{
    for (const char *peer : {kPeer, kOtherPeer, kThirdPeer}) {
        if (QProcess::execute("ip", {"addr", "add", QString::fromLatin1(peer) + "/32", "dev", "qv0"}) != 0)
            return false;
    }
    return true;
}

qint64 residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

QUrl baseOf(const MyDLNAService &service) { return QUrl(service.baseUrl()); }

sharetest::Reply from(const char *peer, const MyDLNAService &service, const QByteArray &method, const QByteArray &path,
                      const QMap<QByteArray, QByteArray> &headers = {}, const QByteArray &body = {})
{
    const QUrl base = baseOf(service);
    return sharetest::request(base.host(), quint16(base.port()), method, path, body, headers, QString::fromLatin1(peer));
}

// Another peer is still served.
bool othersServed(const MyDLNAService &service)
{
    return from(kOtherPeer, service, "GET", "/upnp/ContentDirectory.xml").status == 200;
}

// Sends the bytes as they are and reads until the server closes: the reply's status, 0 for none.
int rawExchange(const char *peer, const MyDLNAService &service, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress(QString::fromLatin1(peer)), 0))
        return -1;
    socket.connectToHost(baseOf(service).host(), quint16(baseOf(service).port()));
    if (!socket.waitForConnected(3000))
        return -1;
    socket.write(bytes);
    QByteArray in;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        in += socket.readAll();
    }
    in += socket.readAll();
    return in.startsWith("HTTP/1.") ? in.mid(9, 3).toInt() : 0;
}

QByteArray browseEnvelope(const QByteArray &filter)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
           "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>" + filter + "</Filter>"
           "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
}

QByteArray browseHead(const QUrl &base)
{
    return "POST /upnp/control/ContentDirectory HTTP/1.1\r\nHost: " + base.host().toLatin1() + ':' + QByteArray::number(base.port())
           + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n";
}

QByteArray chunked(const QByteArray &body, int chunkSize = 4000)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray part = body.mid(at, chunkSize);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// An event receiver on one address: answers every request 200 and counts them.
class EventSink {
public:
    explicit EventSink(const char *address)
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        m_server.listen(QHostAddress(QString::fromLatin1(address)), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *head = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    const QByteArray data = socket->readAll();
                    m_received += data;
                    if (!head->contains("\r\n\r\n") && (*head += data).contains("\r\n\r\n"))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, head] {
                    delete head;
                    socket->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int notifications() const { return int(m_received.count("NOTIFY ")); }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

sharetest::Reply subscribe(const char *peer, const MyDLNAService &service, const QByteArray &callback)
{
    QMap<QByteArray, QByteArray> headers{{"NT", "upnp:event"}, {"TIMEOUT", "Second-300"}};
    if (!callback.isEmpty())
        headers.insert("CALLBACK", callback);
    return from(peer, service, "SUBSCRIBE", "/upnp/event/ContentDirectory", headers);
}

QByteArray sidOf(const sharetest::Reply &reply)
{
    for (const QByteArray &line : reply.headers.split('\n')) {
        if (line.toUpper().startsWith("SID:"))
            return line.mid(4).trimmed();
    }
    return {};
}

QString shareFolder()
{
    const QString root = testenv::testRoot() + "/peers";
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    return root;
}

} // namespace

TEST(DlnaPeers, EventCallbacksLeadOnlyBackToTheSubscriber)
{
    RUN_IN_OWN_NETWORK("DlnaPeers.EventCallbacksLeadOnlyBackToTheSubscriber");
    ASSERT_TRUE(addPeers());
    EventSink control("127.0.0.1"); // stands for the control interface
    EventSink otherHost(kOtherPeer);
    EventSink own(kPeer);
    MyDLNAService service;
    ASSERT_TRUE(service.start(shareFolder(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000001"));

    const QByteArray loop = QByteArray::number(control.port());
    const QByteArray mine = "http://" + QByteArray(kPeer) + ':' + QByteArray::number(own.port());
    struct Case {
        QByteArray callback;
        int status;
    };
    for (const Case &c : {Case{"<http://127.0.0.1:" + loop + "/api/proxy/stop>", 412}, Case{"<http://localhost:" + loop + "/api/proxy/start>", 412},
                          Case{"<http://[::1]:" + loop + "/>", 412}, Case{"<http://[::ffff:127.0.0.1]:" + loop + "/>", 412},
                          Case{"<http://" + QByteArray(kOtherPeer) + ':' + QByteArray::number(otherHost.port()) + "/>", 412},
                          Case{"<" + mine + "/a><http://127.0.0.1:" + loop + "/api/proxy/stop>", 412}, Case{"<ftp" + mine.mid(4) + "/>", 412},
                          Case{"<http://" + QByteArray(kPeer) + ':' + QByteArray::number(own.port()), 412}, Case{{}, 412},
                          Case{"<http://" + QByteArray(kPeer) + ':' + QByteArray::number(own.port()) + "/events>", 200}}) {
        const auto reply = subscribe(kPeer, service, c.callback);
        EXPECT_EQ(reply.status, c.status) << c.callback.constData();
        EXPECT_EQ(sidOf(reply).isEmpty(), c.status != 200) << c.callback.constData();
    }
    // The kit's IPv6 listener is behind the same gate.
    QString linkLocal;
    for (const QNetworkAddressEntry &entry : QNetworkInterface::interfaceFromName("qv0").addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol && entry.ip().isLinkLocal())
            linkLocal = entry.ip().toString(); // with its scope
    }
    ASSERT_FALSE(linkLocal.isEmpty());
    const auto overIpv6 = sharetest::request(linkLocal, quint16(baseOf(service).port()), "SUBSCRIBE", "/upnp/event/ContentDirectory", {},
                                             {{"NT", "upnp:event"}, {"CALLBACK", "<http://127.0.0.1:" + loop + "/api/proxy/stop>"}});
    EXPECT_EQ(overIpv6.status, 412);
    // The one subscription made gets its first event; nothing else was posted anywhere.
    EXPECT_TRUE(testenv::waitUntil([&] { return own.notifications() == 1; }, 10000));
    EXPECT_EQ(control.notifications(), 0);
    EXPECT_EQ(otherHost.notifications(), 0);
    EXPECT_TRUE(service.stop());
}

TEST(DlnaPeers, SubscriptionsAreBoundedPerPeerAndInAll)
{
    RUN_IN_OWN_NETWORK("DlnaPeers.SubscriptionsAreBoundedPerPeerAndInAll");
    ASSERT_TRUE(addPeers());
    EventSink sinks[] = {EventSink(kPeer), EventSink(kOtherPeer), EventSink(kThirdPeer)};
    const auto callback = [&](int peer) {
        const char *addresses[] = {kPeer, kOtherPeer, kThirdPeer};
        return "<http://" + QByteArray(addresses[peer]) + ':' + QByteArray::number(sinks[peer].port()) + "/e>";
    };
    {
        MyDLNAService service;
        DlnaLimits limits;
        limits.subscriptionsPerPeer = 3;
        limits.subscriptions = 5;
        service.setLimits(limits);
        ASSERT_TRUE(service.start(shareFolder(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000002"));
        QList<QByteArray> sids;
        for (int i = 0; i < 3; ++i) {
            const auto reply = subscribe(kPeer, service, callback(0));
            EXPECT_EQ(reply.status, 200) << i;
            sids.append(sidOf(reply));
        }
        EXPECT_EQ(subscribe(kPeer, service, callback(0)).status, 503); // one past the peer's bound
        EXPECT_EQ(subscribe(kOtherPeer, service, callback(1)).status, 200);
        EXPECT_EQ(subscribe(kOtherPeer, service, callback(1)).status, 200);
        EXPECT_EQ(subscribe(kThirdPeer, service, callback(2)).status, 503); // one past the bound of all
        // A renewal makes none; an ended subscription frees its place.
        EXPECT_EQ(from(kPeer, service, "SUBSCRIBE", "/upnp/event/ContentDirectory", {{"SID", sids[0]}, {"TIMEOUT", "Second-300"}}).status, 200);
        EXPECT_EQ(from(kPeer, service, "UNSUBSCRIBE", "/upnp/event/ContentDirectory", {{"SID", sids[1]}}).status, 200);
        EXPECT_EQ(subscribe(kThirdPeer, service, callback(2)).status, 200);
        EXPECT_EQ(subscribe(kThirdPeer, service, callback(2)).status, 503);
        // Each subscription made had its first event answered (the kit's stop would wait for the answers).
        EXPECT_TRUE(testenv::waitUntil([&] { return sinks[0].notifications() == 3 && sinks[1].notifications() == 2 && sinks[2].notifications() == 1; }, 10000));
        EXPECT_TRUE(service.stop());
    }

    // A flood with the usual bounds: the peer keeps its share, memory stays small
    // and the others are served throughout.
    MyDLNAService service;
    ASSERT_TRUE(service.start(shareFolder(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000003"));
    const int perPeer = DlnaLimits().subscriptionsPerPeer;
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) {
        const int status = subscribe(kPeer, service, callback(0)).status;
        accepted += status == 200 ? 1 : 0;
        if (i % 250 == 0) {
            EXPECT_TRUE(othersServed(service)) << i;
        }
        ASSERT_TRUE(status == 200 || status == 503) << i << ' ' << status;

    }
    EXPECT_EQ(accepted, perPeer);
    EXPECT_LT(residentMegabytes(), 200);
    EXPECT_TRUE(othersServed(service));
    EXPECT_TRUE(testenv::waitUntil([&] { return sinks[0].notifications() == 3 + perPeer; }, 10000));
    EXPECT_TRUE(service.stop());
}

TEST(DlnaPeers, ChunkedBodiesHaveTheSizeAndDepthLimitsOfSizedOnes)
{
    RUN_IN_OWN_NETWORK("DlnaPeers.ChunkedBodiesHaveTheSizeAndDepthLimitsOfSizedOnes");
    ASSERT_TRUE(addPeers());
    MyDLNAService service;
    ASSERT_TRUE(service.start(shareFolder(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000004"));
    const DlnaLimits limits;
    const QByteArray head = browseHead(baseOf(service));
    const auto padded = [](QByteArray body, int size) { return body + QByteArray(size - body.size(), ' '); };
    // The envelope holds the Filter four deep.
    const auto nested = [](int depth) { return browseEnvelope(QByteArray(depth - 4, 'x').replace("x", "<a>") + QByteArray(depth - 4, 'x').replace("x", "</a>")); };
    struct Case {
        const char *what;
        QByteArray body;
        int status;
    };
    for (const Case &c : {Case{"at the size", padded(browseEnvelope("*"), limits.maxBodyBytes), 200},
                          Case{"one past the size", padded(browseEnvelope("*"), limits.maxBodyBytes + 1), 413},
                          Case{"at the depth", nested(limits.maxBodyDepth), 200}, Case{"one past the depth", nested(limits.maxBodyDepth + 1), 400}}) {
        EXPECT_EQ(rawExchange(kPeer, service, head + "Content-Length: " + QByteArray::number(c.body.size()) + "\r\n\r\n" + c.body), c.status) << c.what;
        EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(c.body)), c.status) << c.what << ", chunked";
    }

    // 200,000 deep, chunked: refused at once, and the process stays small.
    QElapsedTimer clock;
    clock.start();
    const QByteArray deep = QByteArray(200000, 'x').replace("x", "<a>");
    EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(deep, 1000)), 413);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_LT(residentMegabytes(), 200);
    // Chunks that lie about their size, or a body cut short, reach nothing.
    EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + browseEnvelope("*")), 400);
    EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdefXX"), 400);
    EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"), 501);
    // A chunk size is hex digits only, as the engine's parser reads it: a
    // request whose sizes a looser reader would take whole is refused.
    const QByteArray envelope = browseEnvelope("*");
    const QByteArray size = QByteArray::number(envelope.size(), 16);
    for (const auto &[first, last] : {std::pair{"0x" + size, QByteArray("0")}, std::pair{"+" + size, QByteArray("0")},
                                      std::pair{size, QByteArray("-0")}, std::pair{size, QByteArray("+0")}}) {
        EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: chunked\r\n\r\n" + first + "\r\n" + envelope + "\r\n" + last + "\r\n\r\n"), 400)
            << first.constData() << " then " << last.constData();
    }
    EXPECT_EQ(rawExchange(kPeer, service, head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + envelope + "\r\n0\r\n\r\n"), 200);
    EXPECT_TRUE(othersServed(service));
    EXPECT_TRUE(service.stop());
}

TEST(DlnaPeers, SlowSendersGetTheirShareAndOneTimeForTheWholeRequest)
{
    RUN_IN_OWN_NETWORK("DlnaPeers.SlowSendersGetTheirShareAndOneTimeForTheWholeRequest");
    ASSERT_TRUE(addPeers());
    MyDLNAService service;
    DlnaLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(1500);
    service.setLimits(limits);
    ASSERT_TRUE(service.start(shareFolder(), "Den", 0, "uuid:0c0c0c0c-0000-4000-8000-000000000005"));

    // 40 connections from one peer that never finish their request.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 40; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(socket->bind(QHostAddress(QString::fromLatin1(kPeer)), 0));
        socket->connectToHost(baseOf(service).host(), quint16(baseOf(service).port()));
        ASSERT_TRUE(socket->waitForConnected(3000)) << i;
        socket->write("GET /upnp/ContentDirectory.xml HTTP/1.1\r\nHost: x\r\n");
        socket->flush();
        slow.push_back(std::move(socket));
    }
    const auto open = [&] {
        int count = 0;
        for (auto &socket : slow) {
            socket->waitForReadyRead(0);
            count += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return count;
    };
    // All but the peer's share are turned away at once; the others are served meanwhile.
    EXPECT_TRUE(testenv::waitUntil([&] { return open() <= limits.connectionsPerPeer; }, 5000)) << open();
    EXPECT_EQ(open(), limits.connectionsPerPeer);
    EXPECT_TRUE(othersServed(service));
    EXPECT_LT(residentMegabytes(), 200);

    // A sender that trickles a byte at a time is cut when the request's time is up.
    QTcpSocket trickle;
    trickle.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(trickle.bind(QHostAddress(QString::fromLatin1(kThirdPeer)), 0));
    trickle.connectToHost(baseOf(service).host(), quint16(baseOf(service).port()));
    ASSERT_TRUE(trickle.waitForConnected(3000));
    QElapsedTimer clock;
    clock.start();
    const QByteArray endless = "GET /upnp/ContentDirectory.xml HTTP/1.1\r\nX-Pad: " + QByteArray(1000, 'p');
    for (qsizetype i = 0; i < endless.size() && trickle.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 15000; ++i) {
        trickle.write(endless.mid(i, 1));
        trickle.waitForBytesWritten(100);
        trickle.waitForReadyRead(100); // paces the bytes, and sees the close
    }
    EXPECT_NE(trickle.state(), QAbstractSocket::ConnectedState);
    EXPECT_GE(clock.elapsed(), limits.requestTimeout.count() - 100);
    EXPECT_LT(clock.elapsed(), limits.requestTimeout.count() + 3000);
    // The held connections are cut as well.
    EXPECT_TRUE(testenv::waitUntil([&] { return open() == 0; }, 5000)) << open();
    EXPECT_TRUE(othersServed(service));
    EXPECT_TRUE(service.stop());
}

TEST(DlnaPeers, AStopCutsStreamsAndEventsAndHoldsNoOtherCall)
{
    RUN_IN_OWN_NETWORK("DlnaPeers.AStopCutsStreamsAndEventsAndHoldsNoOtherCall");
    ASSERT_TRUE(addPeers());
    sharetest::registerPlugin();
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == sharetest::kAddress; }, 10000));
    const QString root = shareFolder();
    QFile big(root + "/big.mp4");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30)); // sparse
    big.close();
    const quint16 port = 50123; // the kit takes ports from 49152 on
    ASSERT_EQ(sharetest::invoke("startDLNAServer", QVariantMap{{"sharePath", root}, {"deviceId", "s-1"}, {"serverPort", port}}), true);
    ASSERT_EQ(sharetest::invoke("getDLNAServerStatus").toMap().value("success"), true);

    // A client that reads the start of a long stream and then lets it wait.
    QTcpSocket client;
    client.setProxy(QNetworkProxy::NoProxy);
    client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    client.setReadBufferSize(4096);
    ASSERT_TRUE(client.bind(QHostAddress(QString::fromLatin1(kPeer)), 0));
    client.connectToHost(QString::fromLatin1(sharetest::kAddress), port);
    ASSERT_TRUE(client.waitForConnected(3000));
    client.write("GET /media/big.mp4 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(testenv::waitUntil([&] { client.waitForReadyRead(50); return client.bytesAvailable() > 0; }, 10000));

    // And a subscriber whose event callback takes the connection and never answers.
    QTcpServer silent;
    silent.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(silent.listen(QHostAddress(QString::fromLatin1(kOtherPeer)), 0));
    const auto subscribed = sharetest::request(QString::fromLatin1(sharetest::kAddress), port, "SUBSCRIBE", "/upnp/event/ContentDirectory", {},
                                               {{"NT", "upnp:event"}, {"CALLBACK", "<http://" + QByteArray(kOtherPeer) + ':' + QByteArray::number(silent.serverPort()) + "/>"}},
                                               QString::fromLatin1(kOtherPeer));
    ASSERT_EQ(subscribed.status, 200);
    ASSERT_TRUE(silent.waitForNewConnection(10000)); // the first event is on its way

    // The stop and the call queued behind it both answer at once.
    engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    QElapsedTimer clock;
    clock.start();
    auto stop = channel.invokeMethod("stopDLNAServer");
    auto status = channel.invokeMethod("getDLNAServerStatus");
    EXPECT_EQ(testenv::await(std::move(stop)), true);
    const qint64 stopped = clock.elapsed();
    EXPECT_EQ(testenv::await(std::move(status)).toMap().value("success"), false);
    EXPECT_LT(stopped, 3000);
    EXPECT_LT(clock.elapsed(), 3000);
    // The stream was cut, not left to run.
    EXPECT_TRUE(testenv::waitUntil([&] { client.readAll(); client.waitForReadyRead(50); return client.state() != QAbstractSocket::ConnectedState; }, 5000));
}
