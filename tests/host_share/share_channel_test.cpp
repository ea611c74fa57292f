// The six share methods through the real channel. The servers listen on the
// sharing address, so these run in a network namespace of their own.
#include "engine/preferences.h"
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QStorageInfo>
#include <QTcpServer>

#include <gtest/gtest.h>

using sharetest::invoke;
using sharetest::freePort;
using sharetest::kAddress;
using sharetest::registerPlugin;

namespace {

QVariantMap noServer() { return {{"success", false}, {"sharePath", QString()}, {"shareHost", QString()}}; }

sharetest::Reply send(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {}, const QString &from = {})
{
    return sharetest::request(kAddress, port, method, path, body, {}, from);
}

// Leaves no server and no setting behind.
struct ShareCleanup {
    ~ShareCleanup()
    {
        invoke("stopWebdavServer");
        engine::Preferences::instance().remove("webdavMaxUploadBytes");
        engine::Preferences::instance().remove("webdavMinFreeBytes");
    }
};

} // namespace

TEST(ShareChannel, WebdavStartsAfterItsAnswerOnTheSharingAddressOnly)
{
    RUN_IN_OWN_NETWORK("ShareChannel.WebdavStartsAfterItsAnswerOnTheSharingAddressOnly");
    registerPlugin();
    ShareCleanup cleanup;
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const QString first = testenv::testRoot() + "/first";
    const QString second = testenv::testRoot() + "/second";
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    ASSERT_TRUE(sharetest::writeFile(first + "/one.txt", "1"));
    ASSERT_TRUE(sharetest::writeFile(second + "/two.txt", "2"));
    EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer()));

    const quint16 port1 = freePort();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(invoke("startWebdavServer", QVariantMap{{"sharePath", first}, {"deviceName", "Desk"}, {"serverPort", port1}}), QVariant(true));
    EXPECT_GE(clock.elapsed(), 200);
    // The server is created 100 ms after the answer.
    EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer()));
    const QVariantMap running{{"success", true}, {"sharePath", first}, {"shareHost", kAddress}};
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus") == QVariant(running); }));
    EXPECT_EQ(send(port1, "GET", "/one.txt").body, "1");
    EXPECT_EQ(send(port1, "GET", "/.hidden").status, 403);
    // Not on loopback, nor on any other address.
    EXPECT_EQ(sharetest::request("127.0.0.1", port1, "GET", "/one.txt").status, 0);

    // A peer outside the sharing interface's subnet is refused, whatever it asks.
    ASSERT_EQ(QProcess::execute("ip", {"addr", "add", "192.168.200.1/32", "dev", "lo"}), 0);
    EXPECT_EQ(send(port1, "GET", "/one.txt", {}, "192.168.200.1").status, 403);
    EXPECT_EQ(send(port1, "PUT", "/planted.txt", "x", "192.168.200.1").status, 403);
    EXPECT_FALSE(QFile::exists(first + "/planted.txt"));
    EXPECT_EQ(send(port1, "GET", "/one.txt", {}, kAddress).status, 200);

    // A second start drops the first server; the port arrives as numeric text.
    const quint16 port2 = freePort();
    EXPECT_EQ(invoke("startWebdavServer", QVariantMap{{"sharePath", second}, {"serverPort", QString::number(port2)}}), QVariant(true));
    EXPECT_EQ(send(port1, "GET", "/one.txt").status, 0);
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("sharePath") == second; }));
    EXPECT_EQ(send(port2, "GET", "/two.txt").body, "2");

    EXPECT_EQ(invoke("stopWebdavServer"), QVariant(true));
    EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer()));
    EXPECT_EQ(send(port2, "GET", "/two.txt").status, 0);
    EXPECT_EQ(invoke("stopWebdavServer"), QVariant(true));
}

TEST(ShareChannel, WebdavUploadLimitsComeFromTheSettings)
{
    RUN_IN_OWN_NETWORK("ShareChannel.WebdavUploadLimitsComeFromTheSettings");
    registerPlugin();
    ShareCleanup cleanup;
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const QString root = testenv::testRoot() + "/limits";
    ASSERT_TRUE(QDir().mkpath(root));
    auto &preferences = engine::Preferences::instance();
    ASSERT_TRUE(preferences.setString("webdavMaxUploadBytes", "8")); // a text arrives from the remote configuration
    ASSERT_TRUE(preferences.setInt("webdavMinFreeBytes", 0));

    const quint16 port = freePort();
    invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", port}});
    ASSERT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("success") == true; }));
    EXPECT_EQ(send(port, "PUT", "/small.txt", "12345678").status, 201);
    EXPECT_EQ(send(port, "PUT", "/large.txt", "123456789").status, 413);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"small.txt"});

    // The free space a disk can never have refuses every upload.
    ASSERT_TRUE(preferences.setInt("webdavMaxUploadBytes", 1 << 20));
    ASSERT_TRUE(preferences.setInt("webdavMinFreeBytes", std::numeric_limits<qint64>::max() / 2));
    invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", port}});
    ASSERT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("success") == true; }));
    EXPECT_EQ(send(port, "PUT", "/tiny.txt", "1").status, 413);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{"small.txt"});
}

TEST(ShareChannel, WebdavThatCannotServeIsNotReportedRunning)
{
    RUN_IN_OWN_NETWORK("ShareChannel.WebdavThatCannotServeIsNotReportedRunning");
    registerPlugin();
    ShareCleanup cleanup;
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const QString root = testenv::testRoot() + "/taken";
    ASSERT_TRUE(QDir().mkpath(root));
    QTcpServer holder;
    holder.setProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(holder.listen(QHostAddress(QString::fromLatin1(kAddress)), 0));
    const QList<QVariantMap> failing{
        {{"sharePath", testenv::testRoot() + "/absent"}, {"serverPort", 0}},
        {{"sharePath", root}, {"serverPort", 70000}},
        {{"sharePath", root}, {"serverPort", holder.serverPort()}},
        {},
    };
    for (const QVariantMap &args : failing) {
        EXPECT_EQ(invoke("startWebdavServer", args), QVariant(true));
        testenv::spin(300);   // a fixed quiet window, past the server's creation 100 ms after the answer
        EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer())) << args.value("serverPort").toString().toStdString();
    }
}

TEST(ShareChannel, WebdavStopOrRestartCancelsAPendingCreation)
{
    RUN_IN_OWN_NETWORK("ShareChannel.WebdavStopOrRestartCancelsAPendingCreation");
    registerPlugin();
    ShareCleanup cleanup;
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const QString root = testenv::testRoot() + "/pending";
    ASSERT_TRUE(QDir().mkpath(root));
    engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));

    // The stop is handled right after the start's answer, before the creation 100 ms later.
    const quint16 stopped = freePort();
    auto start = channel.invokeMethod("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", stopped}});
    auto stop = channel.invokeMethod("stopWebdavServer");
    EXPECT_EQ(testenv::await(std::move(start)), true);
    EXPECT_EQ(testenv::await(std::move(stop)), true);
    testenv::spin(400);   // a fixed quiet window, past the server's creation 100 ms after the answer
    EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer()));
    EXPECT_EQ(send(stopped, "GET", "/").status, 0);

    // Of two starts in a row only the second creates a server.
    const quint16 dropped = freePort();
    const quint16 kept = freePort();
    auto one = channel.invokeMethod("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", dropped}});
    auto two = channel.invokeMethod("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", kept}});
    EXPECT_EQ(testenv::await(std::move(one)), true);
    EXPECT_EQ(testenv::await(std::move(two)), true);
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("success") == true; }));
    testenv::spin(300);   // a fixed quiet window: the dropped start's server would come up in it
    EXPECT_EQ(send(dropped, "PROPFIND", "/").status, 0);
    EXPECT_EQ(send(kept, "PROPFIND", "/").status, 207);
}

TEST(ShareChannel, WebdavStopAnswersAtOnceWhileACopyIsUnderWay)
{
    RUN_IN_OWN_NETWORK("ShareChannel.WebdavStopAnswersAtOnceWhileACopyIsUnderWay");
    registerPlugin();
    ShareCleanup cleanup;
    ASSERT_TRUE(testenv::waitUntil([] { return ZintraProxyPlugin::getHostName() == kAddress; }, 10000));
    const QString root = testenv::testRoot() + "/busy";
    ASSERT_TRUE(QDir().mkpath(root));
    constexpr qint64 kLarge = 2LL << 30; // takes seconds to copy, so the stop surely meets it
    if (QStorageInfo(root).bytesAvailable() < kLarge + (1LL << 30))
        GTEST_SKIP() << "the test folder's disk has no room for a copy of " << kLarge << " bytes";
    QFile large(root + "/large.bin");
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(kLarge)); // sparse: nothing is written
    large.close();
    ASSERT_TRUE(engine::Preferences::instance().setInt("webdavMinFreeBytes", 0));

    const quint16 port = freePort();
    invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", port}});
    ASSERT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("success") == true; }));
    const QString base = QStringLiteral("http://%1:%2").arg(kAddress).arg(port);
    const auto entries = [&] { return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    QProcess *copy = sharetest::startCurl({"-X", "COPY", "-H", "Destination: " + base + "/copy.bin", base + "/large.bin"});
    ASSERT_TRUE(testenv::waitUntil([&] { return entries().size() > 1; }, 20000)) << "the copy never began";

    // The platform thread answers while the peer's copy runs, and the stop does not wait for it.
    EXPECT_EQ(invoke("getWebdavServerStatus").toMap().value("success"), true);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(invoke("stopWebdavServer"), QVariant(true));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer()));
    EXPECT_EQ(sharetest::curlStatus(copy), 0); // cut off without a reply
    EXPECT_TRUE(testenv::waitUntil([&] { return entries() == QStringList{"large.bin"}; }, 20000)) << entries().join(' ').toStdString();

    // The port is free again at once.
    invoke("startWebdavServer", QVariantMap{{"sharePath", root}, {"serverPort", port}});
    ASSERT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("success") == true; }));
    EXPECT_EQ(send(port, "PROPFIND", "/").status, 207);
}
