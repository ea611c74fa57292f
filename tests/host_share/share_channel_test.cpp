// The six share methods through the real channel.
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>

#include <gtest/gtest.h>

using sharetest::invoke;
using sharetest::registerPlugin;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QVariantMap noServer() { return {{"success", false}, {"sharePath", QString()}, {"shareHost", QString()}}; }

} // namespace

TEST(ShareChannel, WebdavStartsAfterItsAnswerAndStops)
{
    registerPlugin();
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
    const QVariantMap running{{"success", true}, {"sharePath", first}, {"shareHost", ZintraProxyPlugin::getHostName()}};
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus") == QVariant(running); }));
    EXPECT_EQ(sharetest::request("127.0.0.1", port1, "GET", "/one.txt").body, "1");
    EXPECT_EQ(sharetest::request("127.0.0.1", port1, "GET", "/.hidden").status, 403);

    // A second start drops the first server; the port arrives as numeric text.
    const quint16 port2 = freePort();
    EXPECT_EQ(invoke("startWebdavServer", QVariantMap{{"sharePath", second}, {"serverPort", QString::number(port2)}}), QVariant(true));
    EXPECT_EQ(sharetest::request("127.0.0.1", port1, "GET", "/one.txt").status, 0);
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("sharePath") == second; }));
    EXPECT_EQ(sharetest::request("127.0.0.1", port2, "GET", "/two.txt").body, "2");

    EXPECT_EQ(invoke("stopWebdavServer"), QVariant(true));
    EXPECT_EQ(invoke("getWebdavServerStatus"), QVariant(noServer()));
    EXPECT_EQ(sharetest::request("127.0.0.1", port2, "GET", "/two.txt").status, 0);
    EXPECT_EQ(invoke("stopWebdavServer"), QVariant(true));
}

TEST(ShareChannel, WebdavStatusReportsAServerWhoseStartFailed)
{
    registerPlugin();
    EXPECT_EQ(invoke("startWebdavServer", QVariantMap{{"sharePath", testenv::testRoot() + "/absent"}, {"serverPort", 70000}}), QVariant(true));
    const QVariantMap failed{{"success", true}, {"sharePath", testenv::testRoot() + "/absent"}, {"shareHost", ZintraProxyPlugin::getHostName()}};
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus") == QVariant(failed); }));
    EXPECT_EQ(invoke("startWebdavServer"), QVariant(true)); // no arguments at all
    EXPECT_TRUE(testenv::waitUntil([&] { return invoke("getWebdavServerStatus").toMap().value("sharePath") == QString(); }));
    EXPECT_EQ(invoke("stopWebdavServer"), QVariant(true));
}
