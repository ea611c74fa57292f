// The server page's rules that need no window: opening tab, flags, relay
// addresses, and the loopback connect timing.
#include "screens/network_acceleration/subpages/server_selection_latency.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <gtest/gtest.h>

TEST(ServerSelectionLogic, InitialTabFollowsTheIdRange)
{
    struct Case {
        std::optional<QString> id;
        bool relayTab;
        int tab;
    };
    const Case cases[] = {
        {std::nullopt, true, 1},   {QStringLiteral("1000001"), false, 1}, {QStringLiteral("1000001"), true, 2},
        {QStringLiteral("15001"), false, 0}, {QStringLiteral("101000"), true, 0}, {QStringLiteral("15000"), false, 1},
        {QStringLiteral("10005"), false, 1}, {QStringLiteral("abc"), true, 1},      {QStringLiteral("1"), false, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ServerSelectionPage::initialTabFor(c.id, c.relayTab), c.tab) << c.id.value_or("<none>").toStdString();
}

TEST(ServerSelectionLogic, FlagTextMapsRegionsAndFallsBackToAQuestionMark)
{
    auto flag = [](const char *a, const char *b) {
        const char32_t s[] = {char32_t(a[0]) + 127397, char32_t(b[0]) + 127397};
        return QString::fromUcs4(s, 2);
    };
    EXPECT_EQ(ServerSelectionPage::flagText(QStringLiteral("uk")), flag("G", "B"));
    for (const char *cn : {"hk", "mo", "tw", "TW01"})
        EXPECT_EQ(ServerSelectionPage::flagText(QString::fromLatin1(cn)), flag("C", "N")) << cn;
    EXPECT_EQ(ServerSelectionPage::flagText(QStringLiteral("jp")), flag("J", "P"));
    EXPECT_EQ(ServerSelectionPage::flagText(QString()), QStringLiteral("?"));
    EXPECT_EQ(ServerSelectionPage::flagText(QStringLiteral("j")), QStringLiteral("?"));
    EXPECT_EQ(ServerSelectionPage::flagText(QStringLiteral("12")), QStringLiteral("?"));
}

TEST(ServerSelectionLogic, RelayAddressesSplitAtTheLastAtAndTheFirstColon)
{
    struct Case {
        const char *text;
        const char *host, *port, *user, *password;
    };
    const Case cases[] = {
        {"socks5://bob:s3cret@relay.example:1081", "relay.example", "1081", "bob", "s3cret"},
        {"socks5h://bob:s3cret@relay.example:1081", "relay.example", "1081", "bob", "s3cret"},
        {"  socks5://bob@10.0.0.2  ", "10.0.0.2", "1080", "bob", ""},
        {"socks5://a@b:c:d@e@h:9", "h", "9", "a@b", "c:d@e"},
        {"SOCKS5://u:p@h:1", "h", "1", "SOCKS5", "//u:p"},
        // User and password are optional.
        {"socks5://relay.example:1080", "relay.example", "1080", "", ""},
        {"socks5h://10.0.0.2", "10.0.0.2", "1080", "", ""},
    };
    for (const Case &c : cases) {
        const auto relay = ServerSelectionPage::parseRelayAddress(QString::fromUtf8(c.text));
        ASSERT_TRUE(relay) << c.text;
        EXPECT_EQ(relay->host, QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(relay->port, QString::fromUtf8(c.port)) << c.text;
        EXPECT_EQ(relay->user, QString::fromUtf8(c.user)) << c.text;
        EXPECT_EQ(relay->password, QString::fromUtf8(c.password)) << c.text;
    }
    // Without credentials, only a named address with a host.
    for (const char *text : {"", "relay.example:1080", "socks5://", "socks5://:1080", "hello"})
        EXPECT_FALSE(ServerSelectionPage::parseRelayAddress(QString::fromUtf8(text))) << text;
}

TEST(ServerSelectionLogic, BadgeValueIsTheConnectTimeDividedByThree)
{
    const std::pair<int, int> cases[] = {{299, 99}, {300, 100}, {899, 299}, {900, 300}, {0, 0}, {2, 0}};
    for (const auto &[ms, value] : cases)
        EXPECT_EQ(ServerLatency::badgeValue(ms), value) << ms;
}

TEST(ServerSelectionLogic, ConnectTimeOnLoopbackAndFailuresWithinTheTimeOut)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int elapsed = testenv::await(ServerLatency::connectTimeMs(QStringLiteral("127.0.0.1"), server.serverPort()));
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, ServerLatency::kConnectTimeoutMs);
    const quint16 port = server.serverPort();
    server.close();

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(testenv::await(ServerLatency::connectTimeMs(QStringLiteral("127.0.0.1"), port)), -1);
    EXPECT_EQ(testenv::await(ServerLatency::connectTimeMs(QString(), 443)), -1);
    EXPECT_EQ(testenv::await(ServerLatency::connectTimeMs(QStringLiteral("127.0.0.1"), 0)), -1);
    EXPECT_LT(clock.elapsed(), 3000) << "a refused connect ends at once, not at the time-out";
}
