// The DLNA media server. It announces itself by multicast, so it runs only in a
// network namespace of its own (see RUN_IN_OWN_NETWORK).
#include "host/share/host_address.h"
#include "host/share/my_dlna_service.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

sharetest::Reply get(const QString &base, const QByteArray &path, const QByteArray &method = "GET", const QByteArray &body = {},
                     const QMap<QByteArray, QByteArray> &headers = {})
{
    const QUrl url(base);
    return sharetest::request(url.host(), quint16(url.port()), method, path, body, headers);
}

QByteArray browse(const QString &base, const QString &objectId, const char *flag, int start = 0, int count = 0, const QByteArray &sort = {})
{
    const QByteArray envelope =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<ObjectID>" + objectId.toHtmlEscaped().toUtf8() + "</ObjectID><BrowseFlag>" + flag + "</BrowseFlag><Filter>*</Filter>"
        "<StartingIndex>" + QByteArray::number(start) + "</StartingIndex><RequestedCount>" + QByteArray::number(count) + "</RequestedCount>"
        "<SortCriteria>" + sort + "</SortCriteria></u:Browse></s:Body></s:Envelope>";
    const auto reply = get(base, "/upnp/control/ContentDirectory", "POST", envelope,
                           {{"Content-Type", "text/xml; charset=\"utf-8\""},
                            {"SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""}});
    return QByteArray::number(reply.status) + ' ' + QUrl::fromPercentEncoding(reply.body).toUtf8();
}

// The titles of a Browse reply, in order.
QStringList titles(const QByteArray &reply)
{
    QStringList found;
    static const QRegularExpression title(QStringLiteral("dc:title&gt;(.*?)&lt;/dc:title"));
    for (auto match = title.globalMatch(QString::fromUtf8(reply)); match.hasNext();)
        found.append(match.next().captured(1));
    return found;
}

QByteArray field(const QByteArray &reply, const char *name)
{
    const QByteArray open = QByteArray("<") + name + ">";
    const qsizetype at = reply.indexOf(open);
    return at < 0 ? QByteArray() : reply.mid(at + open.size(), reply.indexOf('<', at + open.size()) - at - open.size());
}

// Whether a device with this UDN answers an M-SEARCH on the namespace's network within waitMs.
bool ssdpAnswers(const QString &udn, int waitMs)
{
    QUdpSocket search;
    if (!search.bind(QHostAddress(QString::fromLatin1(sharetest::kAddress)), 0))
        return false;
    search.setMulticastInterface(QNetworkInterface::interfaceFromName("qv0"));
    const QByteArray msearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                               "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n";
    search.writeDatagram(msearch, QHostAddress("239.255.255.250"), 1900);
    QByteArray answer;
    return testenv::waitUntil([&] {
        while (search.hasPendingDatagrams()) {
            QByteArray datagram(int(search.pendingDatagramSize()), 0);
            search.readDatagram(datagram.data(), datagram.size());
            answer += datagram;
        }
        return answer.contains(udn.toUtf8() + "::");
    }, waitMs);
}

} // namespace

TEST(DlnaNamespace, ServesAndListsTheSharedFolder)
{
    RUN_IN_OWN_NETWORK("DlnaNamespace.ServesAndListsTheSharedFolder");
    const QString root = testenv::testRoot() + "/media";
    const QString outside = testenv::testRoot() + "/outside";
    ASSERT_TRUE(QDir().mkpath(root + "/album"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(sharetest::writeFile(root + "/clip & more.mp4", "video-bytes"));
    ASSERT_TRUE(sharetest::writeFile(root + "/album/song.mp3", "audio"));
    ASSERT_TRUE(sharetest::writeFile(root + "/.hidden.mp4", "h"));
    ASSERT_TRUE(sharetest::writeFile(outside + "/secret.txt", "outside"));
    ASSERT_TRUE(QFile::link(outside, root + "/escape"));

    MyDLNAService service;
    ASSERT_TRUE(service.start(root, QString(), 0, "1d2c3b4a-0000-4000-8000-000000000001"));
    EXPECT_EQ(service.getServerPath(), root);
    const QString base = service.baseUrl();
    EXPECT_TRUE(base.startsWith(QStringLiteral("http://%1:").arg(sharetest::kAddress))) << base.toStdString();

    const QByteArray description = service.descriptionDocument();
    EXPECT_TRUE(description.contains("<friendlyName>Some iDevice</friendlyName>"));
    EXPECT_TRUE(description.contains("<modelName>Media Server - Some iDevice</modelName>"));
    EXPECT_TRUE(description.contains("<modelDescription>File Media Server from Some iDevice</modelDescription>"));
    EXPECT_TRUE(description.contains("<UDN>uuid:1d2c3b4a-0000-4000-8000-000000000001</UDN>"));
    EXPECT_EQ(get(base, "/upnp/ContentDirectory.xml").status, 200);
    EXPECT_EQ(get(QStringLiteral("http://127.0.0.1:%1").arg(QUrl(base).port()), "/upnp/ContentDirectory.xml").status, 0); // the LAN address only

    const QByteArray top = browse(base, "0", "BrowseDirectChildren");
    EXPECT_TRUE(top.startsWith("200 ")) << top.constData();
    EXPECT_TRUE(top.contains("clip &amp;amp; more.mp4")) << top.constData(); // DIDL escaped once more inside SOAP
    EXPECT_TRUE(top.contains("object.item.videoItem"));
    EXPECT_TRUE(top.contains("object.container.storageFolder"));
    EXPECT_FALSE(top.contains("hidden"));
    EXPECT_FALSE(top.contains("escape"));
    EXPECT_TRUE(browse(base, "album", "BrowseDirectChildren").contains("song.mp3"));
    EXPECT_FALSE(browse(base, "../outside", "BrowseDirectChildren").startsWith("200 "));
    EXPECT_FALSE(browse(base, "escape", "BrowseDirectChildren").contains("secret"));

    EXPECT_EQ(get(base, "/media/clip%20%26%20more.mp4").body, "video-bytes");
    EXPECT_EQ(get(base, "/media/album/song.mp3").body, "audio");
    for (const QByteArray path : {"/media/escape/secret.txt", "/media/../../outside/secret.txt", "/media/%2e%2e/outside/secret.txt",
                                  "/media/.hidden.mp4", "/media/album"}) {
        const auto reply = get(base, path);
        EXPECT_NE(reply.status, 200) << path.constData();
        EXPECT_FALSE(reply.body.contains("outside")) << path.constData();
    }

    // The device answers a search on its own private network.
    EXPECT_TRUE(ssdpAnswers("uuid:1d2c3b4a-0000-4000-8000-000000000001", 8000));

    EXPECT_TRUE(service.stop());
    EXPECT_EQ(get(base, "/upnp/ContentDirectory.xml").status, 0);
}

TEST(DlnaNamespace, ChannelStartsReplacesAndStops)
{
    RUN_IN_OWN_NETWORK("DlnaNamespace.ChannelStartsReplacesAndStops");
    sharetest::registerPlugin();
    using sharetest::invoke;
    const QString first = testenv::testRoot() + "/first";
    const QString second = testenv::testRoot() + "/second";
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));

    // The namespace's own address may still be settling when the test begins.
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == sharetest::kAddress; }, 10000));
    EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("success"), false);
    EXPECT_EQ(invoke("startDLNAServer", QVariantMap{{"sharePath", first}, {"deviceName", "Den"}, {"serverPort", 0}, {"deviceId", "a-1"}}), true);
    EXPECT_EQ(invoke("getDLNAServerStatus"), QVariant(QVariantMap{{"success", true}, {"sharePath", first}, {"shareHost", sharetest::kAddress}}));
    EXPECT_EQ(invoke("startDLNAServer", QVariantMap{{"sharePath", second}, {"deviceId", "a-2"}}), true);
    EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("sharePath"), second);
    EXPECT_EQ(invoke("stopDLNAServer"), true);
    EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("success"), false);
    EXPECT_EQ(invoke("stopDLNAServer"), true);

    // Of overlapping starts the latest wins; the earlier one announces nothing.
    engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    auto one = channel.invokeMethod("startDLNAServer", QVariantMap{{"sharePath", first}, {"deviceId", "b-1"}});
    auto two = channel.invokeMethod("startDLNAServer", QVariantMap{{"sharePath", second}, {"deviceId", "b-2"}});
    EXPECT_EQ(testenv::await(std::move(one)), true);
    EXPECT_EQ(testenv::await(std::move(two)), true);
    EXPECT_EQ(invoke("getDLNAServerStatus"), QVariant(QVariantMap{{"success", true}, {"sharePath", second}, {"shareHost", sharetest::kAddress}}));
    EXPECT_FALSE(ssdpAnswers("uuid:b-1", 2000));

    // A folder that does not exist is a failed start.
    EXPECT_EQ(invoke("startDLNAServer", QVariantMap{{"sharePath", testenv::testRoot() + "/absent"}, {"deviceId", "b-3"}}), true);
    EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("success"), false);
    EXPECT_FALSE(ssdpAnswers("uuid:b-3", 2000));
    EXPECT_EQ(invoke("stopDLNAServer"), true);
}

TEST(DlnaNamespace, AStopDuringAStartWins)
{
    RUN_IN_OWN_NETWORK("DlnaNamespace.AStopDuringAStartWins");
    sharetest::registerPlugin();
    using sharetest::invoke;
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == sharetest::kAddress; }, 10000));
    // libupnp sends its announcements where the routing table says, as a LAN's default route would.
    ASSERT_EQ(QProcess::execute("ip", {"route", "add", "224.0.0.0/4", "dev", "qv0"}), 0);
    // What the device announces to the group, as a control point on the LAN hears it.
    QUdpSocket group;
    ASSERT_TRUE(group.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    ASSERT_TRUE(group.joinMulticastGroup(QHostAddress("239.255.255.250"), QNetworkInterface::interfaceFromName("qv0")));
    const auto heard = [&group] {
        QByteArray all;
        while (group.hasPendingDatagrams()) {
            QByteArray datagram(int(group.pendingDatagramSize()), 0);
            group.readDatagram(datagram.data(), datagram.size());
            all += datagram + '\n';
        }
        return all;
    };

    engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    // The stop meets the start at whatever point it has reached on its queue.
    for (int round = 0; round < 3; ++round) {
        const QByteArray alive = "uuid:e-" + QByteArray::number(round) + "::";
        auto start = channel.invokeMethod("startDLNAServer", QVariantMap{{"sharePath", testenv::testRoot()}, {"deviceId", "e-" + QString::number(round)}});
        testenv::spin(round * 15);
        auto stop = channel.invokeMethod("stopDLNAServer");
        EXPECT_EQ(testenv::await(std::move(stop)), true);
        heard(); // all that was sent before the stop's answer
        EXPECT_EQ(testenv::await(std::move(start)), true);
        testenv::spin(500);
        const QByteArray after = heard();
        EXPECT_FALSE(after.contains("ssdp:alive") && after.contains(alive)) << round << after.constData();
        EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("success"), false) << round;
        EXPECT_FALSE(ssdpAnswers("uuid:e-" + QString::number(round), 1500)) << round;
    }
    // The kit is free for the next start.
    EXPECT_EQ(invoke("startDLNAServer", QVariantMap{{"sharePath", testenv::testRoot()}, {"deviceId", "e-9"}}), true);
    EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("success"), true);
    EXPECT_TRUE(heard().contains("uuid:e-9::"));
    EXPECT_TRUE(ssdpAnswers("uuid:e-9", 8000));
    EXPECT_EQ(invoke("stopDLNAServer"), true);
}

TEST(DlnaService, NoAddressBesidesLoopbackMeansNoStart)
{
    RUN_IN_OWN_NETWORK("DlnaService.NoAddressBesidesLoopbackMeansNoStart");
    // Inside, take the veth pair down: only loopback is left. Both ends, since
    // qv1 keeps its link-local address without a carrier, and once that address
    // is past its duplicate check it would be chosen.
    ASSERT_EQ(QProcess::execute("ip", {"link", "set", "qv0", "down"}), 0);
    ASSERT_EQ(QProcess::execute("ip", {"link", "set", "qv1", "down"}), 0);
    MyDLNAService service;
    EXPECT_FALSE(service.start(testenv::testRoot(), "Any", 0, "id"));
    EXPECT_EQ(service.getServerPath(), testenv::testRoot());
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(ZintraProxyPlugin::getHostName(), QString());

    // Through the channel the start still answers true, but the status says nothing serves.
    sharetest::registerPlugin();
    EXPECT_EQ(sharetest::invoke("startDLNAServer", QVariantMap{{"sharePath", testenv::testRoot()}, {"deviceId", "c-1"}}), true);
    EXPECT_EQ(sharetest::invoke("getDLNAServerStatus"),
              QVariant(QVariantMap{{"success", false}, {"sharePath", QString()}, {"shareHost", QString()}}));
    EXPECT_EQ(sharetest::invoke("stopDLNAServer"), true);
}

TEST(DlnaNamespace, BrowsePagesSortsAndServesRanges)
{
    RUN_IN_OWN_NETWORK("DlnaNamespace.BrowsePagesSortsAndServesRanges");
    const QString root = testenv::testRoot() + "/paged";
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + "/folder"));
    ASSERT_TRUE(sharetest::writeFile(root + "/b.mp3", "bb"));
    ASSERT_TRUE(sharetest::writeFile(root + "/a.mp4", "0123456789"));
    ASSERT_TRUE(sharetest::writeFile(root + "/c.jpg", "c"));
    MyDLNAService service;
    // A device id given with its "uuid:" keeps a single one.
    ASSERT_TRUE(service.start(root, "Den", 0, "uuid:5e6f7a8b-0000-4000-8000-000000000002"));
    EXPECT_TRUE(service.descriptionDocument().contains("<UDN>uuid:5e6f7a8b-0000-4000-8000-000000000002</UDN>"));
    EXPECT_FALSE(service.descriptionDocument().contains("uuid:uuid:"));
    const QString base = service.baseUrl();

    struct Page {
        int start;
        int count;
        QByteArray sort;
        QStringList titles;
    };
    for (const Page &page : {Page{0, 0, {}, {"folder", "a.mp4", "b.mp3", "c.jpg"}}, Page{1, 2, {}, {"a.mp4", "b.mp3"}},
                             Page{3, 5, {}, {"c.jpg"}}, Page{9, 2, {}, {}}, Page{0, 0, "-dc:title", {"folder", "c.jpg", "b.mp3", "a.mp4"}},
                             Page{0, 2, "+res@size", {"folder", "c.jpg"}}, Page{0, 0, "+upnp:unknown", {"folder", "a.mp4", "b.mp3", "c.jpg"}}}) {
        const QByteArray reply = browse(base, "0", "BrowseDirectChildren", page.start, page.count, page.sort);
        EXPECT_TRUE(reply.startsWith("200 ")) << reply.constData();
        EXPECT_EQ(titles(reply), page.titles) << page.start << ' ' << page.count << ' ' << page.sort.constData();
        EXPECT_EQ(field(reply, "NumberReturned"), QByteArray::number(page.titles.size()));
        EXPECT_EQ(field(reply, "TotalMatches"), "4");
    }
    EXPECT_TRUE(browse(base, "a.mp4", "BrowseMetadata").contains("size=&quot;10&quot;"));

    // Media players seek with byte ranges.
    const auto part = get(base, "/media/a.mp4", "GET", {}, {{"Range", "bytes=3-5"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "345");
    EXPECT_TRUE(part.headers.contains("CONTENT-RANGE: bytes 3-5/10") || part.headers.contains("Content-Range: bytes 3-5/10")) << part.headers.constData();
    EXPECT_EQ(get(base, "/media/a.mp4", "GET", {}, {{"Range", "bytes=-4"}}).body, "6789");
    EXPECT_EQ(get(base, "/media/a.mp4", "HEAD").status, 200);
    EXPECT_TRUE(service.stop());
}

// gssdp-discover from a second network namespace that holds qv1, the far end of
// the pair, at 10.77.0.2: a control point on another machine of the LAN. It
// searches at its start, then listens for `listenSeconds`, then searches once
// more. The pair ends with that namespace.
class PeerControlPoint {
public:
    PeerControlPoint(const QString &discover, int listenSeconds, int searchSeconds)
    {
        const QString search = QStringLiteral("\"$0\" --interface=qv1 --rescan-interval=600 --target=urn:schemas-upnp-org:device:MediaServer:1 --timeout=");
        const QString script = QStringLiteral(
            "for i in $(seq 50); do ip link show qv1 >/dev/null 2>&1 && break; sleep 0.1; done; ip link set lo up && "
            "ip addr add 10.77.0.2/24 dev qv1 && ip link set qv1 up || exit 3; sleep 1; %1%2; echo '=== search'; %1%3")
                                   .arg(search, QString::number(listenSeconds), QString::number(searchSeconds));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("unshare", {"-n", "sh", "-c", script, discover});
        if (!m_process.waitForStarted(5000))
            return;
        // qv1 moves only once the child has its own namespace: moved before, it
        // would stay here, and the child would never see it. A namespace is
        // known by its inode (the link texts name the process, so always differ).
        const auto namespaceOf = [](const QString &process) {
            struct stat st {};
            return ::stat(QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(process)).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        const ino_t own = namespaceOf(QStringLiteral("self"));
        const QString child = QString::number(m_process.processId());
        if (!testenv::waitUntil([&] { const ino_t ns = namespaceOf(child); return ns != 0 && ns != own; }, 5000))
            return;
        m_moved = QProcess::execute("ip", {"link", "set", "qv1", "netns", child}) == 0;
    }
    ~PeerControlPoint() { finish(); }
    bool ready() const { return m_moved; }
    QString finish()
    {
        testenv::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 30000);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        return m_output += QString::fromLocal8Bit(m_process.readAll());
    }

private:
    QProcess m_process;
    QString m_output;
    bool m_moved = false;
};

TEST(DlnaNamespace, AStandardSsdpClientDiscoversTheDevice)
{
    RUN_IN_OWN_NETWORK("DlnaNamespace.AStandardSsdpClientDiscoversTheDevice");
    const QString discover = QStandardPaths::findExecutable("gssdp-discover");
    if (discover.isEmpty())
        GTEST_SKIP() << "gssdp-discover is not installed (scripts/setup installs gupnp-tools)";
    // libupnp sends its announcements where the routing table says, as a LAN's default route would.
    ASSERT_EQ(QProcess::execute("ip", {"route", "add", "224.0.0.0/4", "dev", "qv0"}), 0);
    const QString uuid = "uuid:9a8b7c6d-0000-4000-8000-000000000003";

    PeerControlPoint peer(discover, 6, 3);
    ASSERT_TRUE(peer.ready());
    // Started after the control point's first search, the device is seen through its NOTIFY;
    // then it answers the control point's M-SEARCH.
    MyDLNAService service;
    QTimer::singleShot(3500, [&] { service.start(testenv::testRoot(), "Den", 0, uuid); });
    const QString seen = peer.finish();
    EXPECT_TRUE(service.isRunning());
    const QString announced = seen.section("=== search", 0, 0);
    const QString answered = seen.section("=== search", 1);
    EXPECT_TRUE(announced.contains("USN:      " + uuid + "::urn:schemas-upnp-org:device:MediaServer:1")) << seen.toStdString();
    EXPECT_TRUE(answered.contains("USN:      " + uuid + "::urn:schemas-upnp-org:device:MediaServer:1")) << seen.toStdString();
    EXPECT_TRUE(answered.contains(QStringLiteral("Location: http://%1:").arg(sharetest::kAddress))) << seen.toStdString();
    EXPECT_TRUE(service.stop());
}

TEST(DlnaNamespace, SharingAddressSkipsBridgesTunnelsAndPublicRoutes)
{
    RUN_IN_OWN_NETWORK("DlnaNamespace.SharingAddressSkipsBridgesTunnelsAndPublicRoutes");
    const auto ip = [](const QString &command) { return QProcess::execute("sh", {"-c", "ip " + command}); };
    // Made after qv0 but listed by name: a container bridge and a tunnel with private addresses.
    for (const char *name : {"docker0", "wg0"}) {
        ASSERT_EQ(ip(QStringLiteral("link add %1 type veth peer name %1p && ip link set %1 up && ip link set %1p up").arg(name)), 0);
    }
    ASSERT_EQ(ip("addr add 172.17.0.1/16 dev docker0"), 0);
    ASSERT_EQ(ip("addr add 10.8.0.2/24 dev wg0"), 0);
    ASSERT_EQ(ip("link add lan1 type veth peer name lan1p && ip link set lan1 up && ip link set lan1p up && ip addr add 192.168.5.9/24 dev lan1"), 0);
    ASSERT_EQ(ip("link add pub0 type veth peer name pub0p && ip link set pub0 up && ip link set pub0p up && ip addr add 203.0.113.7/24 dev pub0"), 0);
    testenv::spin(300);

    // The default route's interface wins when its address is private.
    ASSERT_EQ(ip("route add default via 192.168.5.1 dev lan1"), 0);
    EXPECT_TRUE(testenv::waitUntil([] { return share::sharingAddress().address == "192.168.5.9"; }, 5000)) << share::sharingAddress().address.toStdString();
    EXPECT_EQ(share::sharingAddress().interfaceName, "lan1");
    EXPECT_EQ(share::sharingAddress().subnets.value(0), qMakePair(QHostAddress("192.168.5.9"), 24));

    // A default route to a public address, or through a tunnel, does not: the first private interface does.
    for (const char *route : {"route replace default via 203.0.113.1 dev pub0", "route replace default via 10.8.0.1 dev wg0"}) {
        ASSERT_EQ(ip(route), 0);
        EXPECT_EQ(share::sharingAddress().address, sharetest::kAddress) << route;
    }
    ASSERT_EQ(ip("link set qv0 down && ip link set lan1 down"), 0);
    testenv::spin(200);
    // Left: the bridge, the tunnel, the public link and the far ends of the pairs (link-local only).
    const share::HostAddress last = share::sharingAddress();
    EXPECT_FALSE(QStringList({"docker0", "wg0", "pub0"}).contains(last.interfaceName)) << last.interfaceName.toStdString();
    EXPECT_TRUE(last.address.isEmpty() || QHostAddress(last.address).isLinkLocal()) << last.address.toStdString();

    struct Case {
        const char *address;
        bool isPrivate;
    };
    for (const Case &c : {Case{"10.1.2.3", true}, Case{"172.31.0.1", true}, Case{"172.32.0.1", false}, Case{"192.168.0.1", true},
                          Case{"8.8.8.8", false}, Case{"fd00::1", true}, Case{"fe80::1", true}, Case{"2001:db8::1", false}, Case{"127.0.0.1", false}})
        EXPECT_EQ(share::isPrivateAddress(QHostAddress(c.address)), c.isPrivate) << c.address;
    for (const char *name : {"lo", "docker0", "br-1a2b", "virbr0", "veth12", "tun0", "wg1", "tap3"})
        EXPECT_TRUE(share::isExcludedInterface(name)) << name;
    for (const char *name : {"eth0", "enp3s0", "wlan0", "wlp2s0"})
        EXPECT_FALSE(share::isExcludedInterface(name)) << name;
}
