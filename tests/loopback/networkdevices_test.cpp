#include "utils/appsetting.h"
#include "utils/networkdevices.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class NetworkDevicesTest : public ::testing::Test {
protected:
    void use(QList<NetworkInterfaceEntry> list)
    {
        NetworkDeviceService::setInterfaceProvider([list] { return list; });
    }
    void TearDown() override { NetworkDeviceService::setInterfaceProvider({}); }
};

TEST_F(NetworkDevicesTest, SharingTestTakesOnly172From16To31)
{
    const struct {
        const char *ip;
        bool privateForSharing;
        bool notPublic;
    } cases[] = {
        {"172.15.0.2", false, true},  {"172.16.0.2", true, true},   {"172.31.255.1", true, true},
        {"172.32.0.1", false, true},  {"10.1.2.3", true, true},     {"192.168.0.9", true, true},
        {"169.254.3.3", false, true}, {"100.70.1.2", false, true},  {"100.1.2.3", false, true},
        {"8.8.8.8", false, false},    {"192.169.0.1", false, false}, {"fd00::1", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NetworkDeviceService::_isPrivateForSharing(QString::fromLatin1(c.ip)), c.privateForSharing) << c.ip;
        EXPECT_EQ(NetworkDeviceService::_isNotPublic(QString::fromLatin1(c.ip)), c.notPublic) << c.ip;
    }
    EXPECT_FALSE(NetworkDeviceService::isInRange16To31(QStringLiteral("x")));
    EXPECT_FALSE(NetworkDeviceService::isInRange16To31(QStringLiteral("")));
    EXPECT_TRUE(NetworkDeviceService::isInRange16To31(QStringLiteral("16")));
}

TEST_F(NetworkDevicesTest, RanksByPrivacyAndInterfaceName)
{
    use({{"bridge0", {"203.0.113.7"}},
         {"utun3", {"10.8.0.2"}},
         {"en0", {"fe80::1234", "192.168.1.5"}},
         {"lo", {"127.0.0.1"}}});
    EXPECT_EQ(NetworkDeviceService::_score("en0", "192.168.1.5"), 80);
    EXPECT_EQ(NetworkDeviceService::_score("utun3", "10.8.0.2"), 20);
    EXPECT_EQ(NetworkDeviceService::_score("bridge0", "203.0.113.7"), 0);
    EXPECT_EQ(NetworkDeviceService::_score("en0", "fe80::1234"), -100);
    // "vethernet" holds "eth": +30 and -30 both apply.
    EXPECT_EQ(NetworkDeviceService::_score("vEthernet (WSL)", "172.20.0.1"), 50);
    EXPECT_EQ(NetworkDeviceService::getAllLocalIpAddresses(),
              QStringList({"192.168.1.5", "10.8.0.2", "203.0.113.7", "fe80::1234"}));
}

TEST_F(NetworkDevicesTest, LocalAddressIsPreferredOrLastPrivate)
{
    use({{"eth0", {"10.0.0.5", "8.8.4.4"}}, {"wlan0", {"192.168.1.20", "172.40.0.1"}}});
    EXPECT_EQ(NetworkDeviceService::getLocalIpAddress(QStringLiteral("1.2.3.4")), "192.168.1.20");
    EXPECT_EQ(NetworkDeviceService::getLocalIpAddress(QStringLiteral("10.0.0.5")), "10.0.0.5");
    use({{"eth0", {"8.8.4.4", "fd00::2"}}});
    EXPECT_EQ(NetworkDeviceService::getLocalIpAddress(QStringLiteral("8.8.4.4")), "127.0.0.1");
    use({});
    EXPECT_EQ(NetworkDeviceService::getLocalIpAddress(QString()), "127.0.0.1");
    EXPECT_FALSE(NetworkDeviceService::isPublicIpAddress());
}

TEST_F(NetworkDevicesTest, SharedAddressSpaceIsNotPublic)
{
    use({{"en0", {"100.70.1.2", "2001:db8::5"}}});
    EXPECT_FALSE(NetworkDeviceService::isPublicIpAddress());
    use({{"en0", {"100.1.2.3"}}});
    EXPECT_FALSE(NetworkDeviceService::isPublicIpAddress());
    use({{"en0", {"10.0.0.2"}}, {"en1", {"198.51.100.4"}}});
    EXPECT_TRUE(NetworkDeviceService::isPublicIpAddress());
}

TEST_F(NetworkDevicesTest, ShareableAddressNeedsSharingAndNoPublicAddress)
{
    AppSetting::setUserStringConfig(QStringLiteral("shareHost"), QStringLiteral("10.0.0.5"));
    use({{"eth0", {"10.0.0.5", "192.168.1.20"}}});
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), false);
    EXPECT_EQ(NetworkDeviceService::getCanUseLocalIpAddress(), "127.0.0.1");
    AppSetting::setUserBoolConfig(QStringLiteral("enableSharing"), true);
    EXPECT_EQ(NetworkDeviceService::getCanUseLocalIpAddress(), "10.0.0.5");
    use({{"eth0", {"10.0.0.5", "198.51.100.4"}}});
    EXPECT_EQ(NetworkDeviceService::getCanUseLocalIpAddress(), "127.0.0.1");
}

TEST_F(NetworkDevicesTest, FailingInterfaceListGivesFallbacks)
{
    NetworkDeviceService::setInterfaceProvider([]() -> QList<NetworkInterfaceEntry> {
        throw std::runtime_error("no interfaces");
    });
    EXPECT_EQ(NetworkDeviceService::getLocalIpAddress(QStringLiteral("10.0.0.1")), "127.0.0.1");
    EXPECT_EQ(NetworkDeviceService::getAllLocalIpAddresses(), QStringList{"127.0.0.1"});
    EXPECT_FALSE(NetworkDeviceService::isPublicIpAddress());
}

TEST_F(NetworkDevicesTest, SystemListHasNoLoopbackNorLinkLocal)
{
    for (const NetworkInterfaceEntry &e : NetworkDeviceService::systemInterfaces())
        for (const QString &ip : e.addresses) {
            EXPECT_FALSE(ip.startsWith("127.")) << ip.toStdString();
            EXPECT_FALSE(ip.startsWith("fe80")) << ip.toStdString();
            EXPECT_FALSE(ip.contains('%')) << ip.toStdString();
        }
}

} // namespace
