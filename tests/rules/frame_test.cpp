// The rule editor's frame: layer badges per proxy mode, global-mode warning, the
// app list opened first, and the reconnect after a rule change.
#include "rules_fixture.h"

#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"
#include "services/proxy_service.h"

#include <QScrollArea>
#include <QScrollBar>

namespace {

QString badge(RuleEditorPage *page, int tab)
{
    auto *label = page->findChild<QLabel *>(QStringLiteral("ruleTabBadge_%1").arg(tab));
    return label ? label->text() : QStringLiteral("-");
}

// A reconnect stops, pauses and starts again without being awaited; a start left in
// flight would land in the next test and mark its proxy as stopped.
bool reconnected(testenv::FakeHost &host, int times)
{
    const bool done = testenv::waitUntil([&] { return host.count(QStringLiteral("stopProxy")) == times; }, 3000)
                   && testenv::waitUntil([&] { return host.count(QStringLiteral("startProxy")) == times; }, 3000);
    // The start's reply, taken in: nothing is under way any more.
    testenv::waitUntil([] { return ProxyService::instance().lifecycle().isIdle(); }, 15000);
    return done;
}

} // namespace

TEST_F(RulesTest, BadgesNumberTheRuleLayersOfTheProxyMode)
{
    struct Case {
        const char *mode;
        const char *badges[3];
    } cases[] = {
        {"tun", {"1", "2", "3"}},
        {"tunfix", {"2", "1", "3"}},
        {"system", {"-", "1", "-"}},
        {"", {"-", "1", "-"}},
        {"weird", {"-", "1", "-"}},
    };
    for (const Case &c : cases) {
        AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), QString::fromLatin1(c.mode));
        RuleEditorPage *page = openPage();
        for (int tab = 0; tab < 3; ++tab)
            EXPECT_EQ(badge(page, tab), QString::fromLatin1(c.badges[tab])) << c.mode << " tab " << tab;
        delete page;
    }
}

TEST_F(RulesTest, GlobalModeGreysBadgesAndWarnsOnEveryTab)
{
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), true);
    RuleEditorPage *page = openPage();
    for (int tab = 0; tab < 3; ++tab)
        EXPECT_EQ(child<QLabel>(QStringLiteral("ruleTabBadge_%1").arg(tab))->property("badgeColour").toString(), "#9e9e9e");
    const auto warnings = page->findChildren<QLabel *>(QStringLiteral("globalModeWarningText"));
    EXPECT_EQ(warnings.size(), 3);
    for (QLabel *w : warnings)
        EXPECT_EQ(w->text(), engine::tr("network_acceleration_fix.rule_editor_page.global_mode_warning"));
    delete page;

    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), false);
    page = openPage();
    EXPECT_TRUE(page->findChildren<QLabel *>(QStringLiteral("globalModeWarningText")).isEmpty());
    for (QWidget *banner : page->findChildren<QWidget *>(QStringLiteral("globalModeWarning")))
        EXPECT_EQ(banner->size(), QSize(0, 0));
    EXPECT_EQ(child<QLabel>(QStringLiteral("ruleTabBadge_0"))->property("badgeColour").toString(), "#4caf50");
}

TEST_F(RulesTest, StoredAppRuleModeIsClampedToTheThreeLists)
{
    for (auto [stored, shown] : {std::pair{7, 2}, {-1, 0}, {1, 1}}) {
        AppSetting::setUserIntConfig(QStringLiteral("app_rule_mode"), stored);
        RuleEditorPage *page = openPage();
        EXPECT_EQ(page->appTabIndex(), shown) << stored;
        EXPECT_TRUE(child<QAbstractButton>(QStringLiteral("appTypeEntry_%1").arg(shown))->isChecked());
        delete page;
    }
}

TEST_F(RulesTest, TabsSwitchByClickingTheirLabels)
{
    RuleEditorPage *page = openPage();
    EXPECT_EQ(page->currentTab(), 0);
    screens::click(child(QStringLiteral("ruleTab_2")));
    EXPECT_EQ(page->currentTab(), 2);
    screens::click(child(QStringLiteral("ruleTab_1")));
    EXPECT_EQ(page->currentTab(), 1);
}

TEST_F(RulesTest, SwitchingARuleFileReconnectsARunningProxyButCreatingOneDoesNot)
{
    ScriptedHost host;
    host.answer(QStringLiteral("getProxyStats"), QVariantMap{{"success", true}});
    testenv::await(ProxyService::instance().getProxyStats());
    ASSERT_TRUE(ProxyService::instance().isRunning());

    openPage();
    screens::click(child(QStringLiteral("ruleTab_1")));
    auto *tab = child<RuleEditorWebsiteTab>(QStringLiteral("websiteRulesTab"));
    tab->_addNewRule(QStringLiteral("Mine"));
    testenv::spin(700);   // a fixed quiet window, past the reconnect's debounce
    EXPECT_EQ(host.count(QStringLiteral("stopProxy")), 0);

    screens::click(child(QStringLiteral("ruleToggle_1")));
    EXPECT_TRUE(reconnected(host, 1));
}

// The proxy a rule change stopped and that cannot start again is not left off in silence.
TEST_F(RulesTest, ARuleChangeWhoseReconnectFailsSaysTheProxyIsOff)
{
    ScriptedHost host;
    host.answer(QStringLiteral("getProxyStats"), QVariantMap{{"success", true}});
    testenv::await(ProxyService::instance().getProxyStats());
    ASSERT_TRUE(ProxyService::instance().isRunning());
    host.answer(QStringLiteral("startProxy"), QVariantMap{{"success", false}, {"error", "Failed to toggle system proxy"}});
    openPage();
    screens::click(child(QStringLiteral("ruleTab_1")));
    screens::click(child(QStringLiteral("systemSwitch_directcn")));
    const QString expected = engine::tr(QStringLiteral("controlpanelpage_fix.reconnect_failed"),
                                        {{"error", engine::tr("controlpanelpage_fix.Failed to toggle system proxy")}});
    EXPECT_TRUE(testenv::waitUntil([&] { return bottomMessage() == expected; }, 5000)) << bottomMessage().toStdString();
    EXPECT_FALSE(ProxyService::instance().isRunning());
}

TEST_F(RulesTest, SavingARuleFileOrABuiltInSwitchReconnectsARunningProxy)
{
    ScriptedHost host;
    host.answer(QStringLiteral("getProxyStats"), QVariantMap{{"success", true}});
    const auto running = [&] {
        testenv::await(ProxyService::instance().getProxyStats());
        return ProxyService::instance().isRunning();
    };
    ASSERT_TRUE(running());
    openPage();
    screens::click(child(QStringLiteral("ruleTab_1")));
    screens::click(child(QStringLiteral("systemSwitch_directcn")));
    EXPECT_TRUE(reconnected(host, 1));

    ASSERT_TRUE(running());
    screens::click(child(QStringLiteral("ruleEntry_1")));
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_TRUE(reconnected(host, 2));
}

// The tab row scrolls when it does not fit and follows the window's width; badges are 12 pt.
TEST_F(RulesTest, TabRowScrollsAndAlignsByTheWindowWidth)
{
    RuleEditorPage *page = openPage(1000);
    auto *scroll = child<QScrollArea>(QStringLiteral("ruleTabScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->isAncestorOf(child(QStringLiteral("ruleTab_0"))));
    EXPECT_EQ(child<QLabel>(QStringLiteral("ruleTabBadge_1"))->font().pointSize(), 12);
    const int wideLeft = child(QStringLiteral("ruleTab_0"))->x();
    EXPECT_GT(wideLeft, 0);  // right-aligned
    screens::window()->resize(560, 760);
    page->setGeometry(0, 0, 200, 740);
    testenv::drainEvents();
    EXPECT_EQ(child(QStringLiteral("ruleTab_0"))->x(), 0);  // left-aligned below 600 px of window
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
}

// In the narrow layout the warning is part of the scrolling column; wide, it stays on top.
TEST_F(RulesTest, TheNarrowWebsiteTabScrollsItsWarningWithTheList)
{
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), true);
    for (const int width : {1000, 500}) {
        RuleEditorPage *page = openPage(width);
        screens::click(child(QStringLiteral("ruleTab_1")));
        testenv::drainEvents();
        QWidget *tab = child(QStringLiteral("websiteRulesTab"));
        QWidget *warning = nullptr;
        for (QWidget *w : tab->findChildren<QWidget *>(QStringLiteral("globalModeWarning")))
            warning = w;
        ASSERT_NE(warning, nullptr);
        QScrollArea *scroll = nullptr;
        for (QWidget *w = warning->parentWidget(); w && w != tab; w = w->parentWidget())
            if (auto *s = qobject_cast<QScrollArea *>(w))
                scroll = s;
        EXPECT_EQ(scroll != nullptr, width == 500) << width;
        delete page;
    }
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), false);
}
