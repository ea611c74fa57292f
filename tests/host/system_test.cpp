// Traffic counters from a sysfs-shaped tree, the DNS list and the taskbar presence.
#include "host/platform/taskbar_presence.h"
#include "host/platform/dns_servers.h"
#include "host/platform/network_counters.h"
#include "engine/app_host.h"
#include "tests/host/host_channel.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class FakeSysfs {
public:
    FakeSysfs() : root(testenv::testRoot() + "/sysfs-net") {}
    void set(const QString &name, quint64 rx, quint64 tx, int type = 1)
    {
        hosttest::writeFile(root + "/" + name + "/type", QByteArray::number(type) + "\n");
        hosttest::writeFile(root + "/" + name + "/statistics/rx_bytes", QByteArray::number(rx) + "\n");
        hosttest::writeFile(root + "/" + name + "/statistics/tx_bytes", QByteArray::number(tx) + "\n");
    }
    QString root;
};

} // namespace

TEST(NetworkCounters, TotalsLeaveOutLoopbackAndAre64Bit)
{
    FakeSysfs fs;
    fs.set("lo", 1000, 1000, 772);
    fs.set("lo2", 1000, 1000, 772); // another loopback by its type
    fs.set("eth0", 5'000'000'000ULL, 3'000'000'000ULL);
    fs.set("tun0", 100, 50, 65534);
    NetworkCounters counters(fs.root);
    EXPECT_EQ(counters.getAllInterfaces(), (QStringList{"eth0", "tun0"}));
    EXPECT_EQ(counters.getInterfaceStats("eth0").value("bytesIn").toLongLong(), 5'000'000'000LL);
    EXPECT_EQ(counters.getInterfaceStats("gone").value("bytesIn").toLongLong(), 0);
    const QVariantMap first = counters.getNetworkStatistics();
    EXPECT_EQ(first.value("bytesIn").toLongLong(), 5'000'000'100LL);
    EXPECT_EQ(first.value("bytesOut").toLongLong(), 3'000'000'050LL);
    EXPECT_EQ(first.value("downloadSpeed").toDouble(), 0.0);
    EXPECT_EQ(first.value("uploadSpeed").toDouble(), 0.0);
}

TEST(NetworkCounters, SpeedsAgainstThePreviousSample)
{
    FakeSysfs fs;
    fs.set("eth0", 1000, 0);
    NetworkCounters counters(fs.root);
    // The counters time the interval themselves: it lies between the time from the
    // first sample's end to the second's start and the time from start to end.
    QElapsedTimer outer;
    outer.start();
    counters.getNetworkStatistics();
    QElapsedTimer inner;
    inner.start();
    QThread::msleep(200);   // fixed: the interval the speed is measured over
    fs.set("eth0", 1000 + 100'000, 500);
    const double innerSeconds = double(inner.nsecsElapsed()) / 1e9;
    QVariantMap s = counters.getNetworkStatistics();
    const double outerSeconds = double(outer.nsecsElapsed()) / 1e9;
    EXPECT_GE(s.value("downloadSpeed").toDouble(), 100'000 / outerSeconds * 0.99);
    EXPECT_LE(s.value("downloadSpeed").toDouble(), 100'000 / innerSeconds * 1.01);
    EXPECT_EQ(s.value("uploadSpeed").toDouble(), 0.0); // previous total was 0
    QThread::msleep(50);   // fixed: a later sample, the interval under test
    fs.set("eth0", 10, 1000); // reset: falls below the previous total
    s = counters.getNetworkStatistics();
    EXPECT_EQ(s.value("downloadSpeed").toDouble(), 0.0);
    EXPECT_GT(s.value("uploadSpeed").toDouble(), 0.0);
}

TEST(NetworkCounters, ChannelReplyHasNoSuccessKey)
{
    hosttest::registerPlugin();
    const QVariantMap reply = hosttest::invoke("getNetworkStats", QVariantMap{{"socksPort", 1089}}).toMap();
    EXPECT_EQ(QStringList(reply.keys()), (QStringList{"bytesIn", "bytesOut", "downloadSpeed", "isProxyRunning", "uploadSpeed"}));
    EXPECT_EQ(reply.value("bytesIn").typeId(), QMetaType::LongLong);
    EXPECT_EQ(reply.value("isProxyRunning"), false);
}

TEST(DnsServers, UpstreamListFirstAndNeverTheStub)
{
    const QString dir = testenv::testRoot() + "/dns";
    hosttest::writeFile(dir + "/resolved.conf", "# upstream\nnameserver 192.0.2.1\nnameserver 2001:db8::1\nnameserver 192.0.2.1\n");
    hosttest::writeFile(dir + "/stub.conf", "nameserver 127.0.0.53\noptions edns0\nsearch lan\n");
    hosttest::writeFile(dir + "/plain.conf", "nameserver 198.51.100.7 # office\nnameserver not-an-address\nnameserver 127.0.0.53\n");
    EXPECT_EQ(DnsServers::getDnsServers({dir + "/resolved.conf", dir + "/plain.conf"}), (QStringList{"192.0.2.1", "2001:db8::1"}));
    EXPECT_EQ(DnsServers::getDnsServers({dir + "/missing", dir + "/stub.conf", dir + "/plain.conf"}), (QStringList{"198.51.100.7"}));
    EXPECT_TRUE(DnsServers::getDnsServers({dir + "/stub.conf"}).isEmpty());
}

TEST(DnsServers, ChannelReplyMatchesTheMachine)
{
    hosttest::registerPlugin();
    const QStringList servers = DnsServers::getDnsServers();
    const QVariantMap reply = hosttest::invoke("getDNSList", {}).toMap();
    if (servers.isEmpty()) {
        EXPECT_EQ(reply, (QVariantMap{{"success", false}, {"error", "No DNS servers found"}}));
    } else {
        EXPECT_EQ(reply.value("success"), true);
        EXPECT_EQ(reply.value("dnsEntries").toStringList(), servers);
    }
}

// Hidden (in the tray), the window takes its flags at once, so a second launch's show maps
// it as an ordinary window: changed on the shown window a turn later, they unmapped it, and
// on a busy desktop it stayed unmapped.
TEST(TaskbarPresence, AHiddenWindowTakesItsFlagsBeforeItIsShown)
{
    QMainWindow window;
    engine::AppHost::instance().setWindow(&window);
    TaskbarPresence::setShownInTaskbar(false);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::Tool));
    TaskbarPresence::setShownInTaskbar(true);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
    window.show();
    testenv::spin(50); // a fixed quiet window: nothing queued may change it once shown
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));
}

TEST(TaskbarPresence, HideThenShowBringsTheWindowBack)
{
    hosttest::registerPlugin();
    QMainWindow window;
    engine::AppHost::instance().setWindow(&window);
    window.show();
    EXPECT_EQ(hosttest::invoke("hideDockIcon", {}), QVariant(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return window.windowFlags().testFlag(Qt::Tool); }, 2000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(hosttest::invoke("showDockIcon", {}), QVariant(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return !window.windowFlags().testFlag(Qt::Tool); }, 2000));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(TaskbarPresence::isShownInTaskbar());
}
