// Route rules read from text: the port rules preference and the advanced rules
// file, as the TUN router configuration takes them.
#include "utils/port_rules.h"
#include "utils/route_rules_text.h"

#include <gtest/gtest.h>

namespace {

using RouteRulesText::json;

TEST(PortRouteRules, OnlyWholePortsFromOneTo65535BecomeRules)
{
    struct Case {
        const char *stored;
        const char *rules; // the route rules made, as JSON
    } cases[] = {
        {"TCP:8080:direct|malformed|udp:53:block", R"([{"network":"tcp","port":8080,"outbound":"direct"},{"network":"udp","port":53,"outbound":"block"}])"},
        {"TCP: 443 :socks-out||", R"([{"network":"tcp","port":443,"outbound":"socks-out"}])"},
        {"TCP:1:direct|TCP:65535:direct", R"([{"network":"tcp","port":1,"outbound":"direct"},{"network":"tcp","port":65535,"outbound":"direct"}])"},
        // Found by fuzzing: any JSON went in as the port, which the router cannot read.
        {"TCP:[443,80]:direct|UDP:{}:block", "[]"},
        {"TCP:\"80\":direct|TCP:1.5:direct|TCP:1e3:direct|TCP:-1:direct", "[]"},
        {"TCP:0:direct|UDP:65536:block|TCP:99999999999:direct", "[]"},
        {"", "[]"},
    };
    for (const Case &c : cases) {
        json rules = json::array();
        PortRules::appendRouteRules(rules, QString::fromUtf8(c.stored));
        EXPECT_EQ(rules, json::parse(c.rules)) << c.stored;
    }
}

TEST(PortRules, WhatTheEditorReadsItWritesBackTheSame)
{
    const QString stored = QStringLiteral("TCP:8080:direct|broken|UDP:53:block|a:b:c:d|::");
    const QList<PortRule> rules = PortRules::parse(stored);
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[1], (PortRule{"UDP", "53", "block"}));
    EXPECT_EQ(PortRules::format(rules), QStringLiteral("TCP:8080:direct|UDP:53:block|::"));
    EXPECT_EQ(PortRules::parse(PortRules::format(rules)), rules);
    EXPECT_TRUE(PortRules::parse(QString()).isEmpty());
}

TEST(AdvancedRouteRules, WhatTheDialogAcceptsReachesTheRouterWhole)
{
    using RouteRulesText::AdvancedRulesCheck;
    struct Case {
        const char *name;
        QByteArray text;
        AdvancedRulesCheck check;
        bool taken;
        const char *items;
    } cases[] = {
        {"array", R"([{"outbound":"direct"},{"port":[1,2]}])", AdvancedRulesCheck::Array, true, R"([{"outbound":"direct"},{"port":[1,2]}])"},
        {"empty array", "[]", AdvancedRulesCheck::Array, true, "[]"},
        {"brackets in texts", R"(["a]", {"b": "[c"}])", AdvancedRulesCheck::Array, true, R"(["a]", {"b": "[c"}])"},
        {"items without brackets", R"({"a":1}, {"b":2})", AdvancedRulesCheck::InvalidJson, true, R"([{"a":1},{"b":2}])"},
        {"object", R"({"a":1})", AdvancedRulesCheck::NotArray, true, R"([{"a":1}])"},
        {"unbalanced", "1], [2", AdvancedRulesCheck::InvalidJson, false, "[]"},
        {"shape change", R"({"a":1}]}],"x":{"y":[{)", AdvancedRulesCheck::InvalidJson, false, "[]"},
        // Found by fuzzing: the dialog saved these as arrays and the router skipped them.
        {"byte-order mark", "\xEF\xBB\xBF[{\"a\":1}]", AdvancedRulesCheck::Array, true, R"([{"a":1}])"},
        {"text after a NUL", QByteArray("[]\n\0x", 5), AdvancedRulesCheck::Array, true, "[]"},
        // Nested past the limit a text is not JSON rules, and never copied into the router's.
        {"at the limit", QByteArray(128, '[') + QByteArray(128, ']'), AdvancedRulesCheck::Array, true, nullptr},
        {"one past the limit", QByteArray(129, '[') + QByteArray(129, ']'), AdvancedRulesCheck::InvalidJson, false, "[]"},
        {"100,000 deep", QByteArray(100000, '[') + QByteArray(100000, ']'), AdvancedRulesCheck::InvalidJson, false, "[]"},
        {"100,000 deep items", "{\"a\":1}, " + QByteArray(100000, '[') + QByteArray(100000, ']'), AdvancedRulesCheck::InvalidJson, false, "[]"},
        {"100,000 openers", QByteArray(100000, '{'), AdvancedRulesCheck::InvalidJson, false, "[]"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(RouteRulesText::checkAdvancedRules(text), c.check) << c.name;
        json rules = json::array({"before"});
        EXPECT_EQ(RouteRulesText::appendAdvancedRules(rules, text), c.taken) << c.name;
        if (!c.items) {
            EXPECT_EQ(rules.size(), 2u) << c.name;
            continue;
        }
        json expected = json::array({"before"});
        for (const json &item : json::parse(c.items))
            expected.push_back(item);
        EXPECT_EQ(rules, expected) << c.name;
    }
    EXPECT_EQ(RouteRulesText::checkAdvancedRules(QString()), AdvancedRulesCheck::Empty);
}

TEST(ExternRouteRules, ItemsNestedPastTheLimitAreRefused)
{
    const struct {
        const char *name;
        QByteArray text;
        bool taken;
    } cases[] = {
        {"items at the limit", QByteArray(128, '[') + QByteArray(128, ']') + ", 1", true},
        {"an item one past", QByteArray(129, '[') + QByteArray(129, ']'), false},
        {"100,000 deep beside a good item", "{\"port\":22}, " + QByteArray(100000, '{') + QByteArray(100000, '}'), false},
        {"100,000 openers", QByteArray(100000, '['), false},
    };
    for (const auto &c : cases) {
        json rules = json::array({"before"});
        EXPECT_EQ(RouteRulesText::appendItems(rules, QString::fromUtf8(c.text)), c.taken) << c.name;
        EXPECT_EQ(rules.size(), c.taken ? 3u : 1u) << c.name;
    }
}

} // namespace
