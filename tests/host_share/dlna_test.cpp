// The DLNA media server. It announces itself by multicast, so it runs only in a
// network namespace of its own (see RUN_IN_OWN_NETWORK).
#include "host/share/my_dlna_service.h"
#include "host/zintra_proxy_plugin.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QProcess>
#include <QUdpSocket>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

sharetest::Reply get(const QString &base, const QByteArray &path, const QByteArray &method = "GET", const QByteArray &body = {},
                     const QMap<QByteArray, QByteArray> &headers = {})
{
    const QUrl url(base);
    return sharetest::request(url.host(), quint16(url.port()), method, path, body, headers);
}

QByteArray browse(const QString &base, const QString &objectId, const char *flag)
{
    const QByteArray envelope =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
        "<ObjectID>" + objectId.toHtmlEscaped().toUtf8() + "</ObjectID><BrowseFlag>" + flag + "</BrowseFlag><Filter>*</Filter>"
        "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    const auto reply = get(base, "/upnp/control/ContentDirectory", "POST", envelope,
                           {{"Content-Type", "text/xml; charset=\"utf-8\""},
                            {"SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""}});
    return QByteArray::number(reply.status) + ' ' + QUrl::fromPercentEncoding(reply.body).toUtf8();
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
    QUdpSocket search;
    ASSERT_TRUE(search.bind(QHostAddress(QString::fromLatin1(sharetest::kAddress)), 0));
    search.setMulticastInterface(QNetworkInterface::interfaceFromName("qv0"));
    const QByteArray msearch = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                               "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n";
    search.writeDatagram(msearch, QHostAddress("239.255.255.250"), 1900);
    QByteArray answer;
    EXPECT_TRUE(testenv::waitUntil([&] {
        while (search.hasPendingDatagrams()) {
            QByteArray datagram(int(search.pendingDatagramSize()), 0);
            search.readDatagram(datagram.data(), datagram.size());
            answer += datagram;
        }
        return answer.contains("uuid:1d2c3b4a-0000-4000-8000-000000000001");
    }, 8000)) << answer.constData();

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

    // Overlapping starts run concurrently, so either may finish last: exactly one
    // service is left running, and none is leaked.
    engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    const QVariantMap firstArgs{{"sharePath", first}, {"deviceId", "b-1"}};
    const QVariantMap secondArgs{{"sharePath", second}, {"deviceId", "b-2"}};
    auto one = channel.invokeMethod("startDLNAServer", firstArgs);
    auto two = channel.invokeMethod("startDLNAServer", secondArgs);
    EXPECT_EQ(testenv::await(std::move(one)), true);
    EXPECT_EQ(testenv::await(std::move(two)), true);
    const QVariantMap overlapped = invoke("getDLNAServerStatus").toMap();
    EXPECT_EQ(overlapped.value("success"), true);
    EXPECT_TRUE(QStringList({first, second}).contains(overlapped.value("sharePath").toString()));

    // A stop that arrives while a start still runs finds no service; the started one stays.
    auto three = channel.invokeMethod("startDLNAServer", firstArgs);
    auto stop = channel.invokeMethod("stopDLNAServer");
    EXPECT_EQ(testenv::await(std::move(three)), true);
    EXPECT_EQ(testenv::await(std::move(stop)), true);
    EXPECT_EQ(invoke("getDLNAServerStatus"), QVariant(QVariantMap{{"success", true}, {"sharePath", first}, {"shareHost", sharetest::kAddress}}));
    EXPECT_EQ(invoke("stopDLNAServer"), true);
    EXPECT_EQ(invoke("getDLNAServerStatus").toMap().value("success"), false);
}

TEST(DlnaService, NoAddressBesidesLoopbackMeansNoStart)
{
    RUN_IN_OWN_NETWORK("DlnaService.NoAddressBesidesLoopbackMeansNoStart");
    // Inside, take the veth pair down: only loopback is left.
    ASSERT_EQ(QProcess::execute("ip", {"link", "set", "qv0", "down"}), 0);
    MyDLNAService service;
    EXPECT_FALSE(service.start(testenv::testRoot(), "Any", 0, "id"));
    EXPECT_EQ(service.getServerPath(), testenv::testRoot());
    EXPECT_TRUE(service.stop());
    EXPECT_EQ(ZintraProxyPlugin::getHostName(), QString());
}
