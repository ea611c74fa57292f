#include "core_fixture.h"

#include "utils/app_rule_manager.h"

using namespace coretest;

namespace {
class AppRulesTest : public CoreTest {
protected:
    static QString str(QCoro::Task<QString> t) { return await(std::move(t)); }
};
} // namespace

TEST_F(AppRulesTest, FirstRunListsAndRouterTexts)
{
    AppRuleManager m;
    await(m.loadAllApps());
    EXPECT_EQ(m.getAppsByType(AppRuleProxy).size(), 48);
    EXPECT_EQ(m.getAppsByType(AppRuleProxy).first(), "ChatGPT.app");
    EXPECT_EQ(m.getAppsByType(AppRuleProxy).last(), "language_server_macos_arm");
    EXPECT_EQ(m.getAppsByType(AppRuleDirect).size(), 28);
    EXPECT_TRUE(m.getAppsByType(AppRuleReject).isEmpty());
    EXPECT_TRUE(m.getAppsByType(7).isEmpty());
    EXPECT_EQ(str(AppRuleManager::getRejectAppsString()), "FakeRejectApp.app");
    EXPECT_EQ(str(AppRuleManager::getDirectAppsString()), "kestro,quorvix,Quorvix," + AppRuleManager::defaultDirectApps());
    EXPECT_EQ(str(AppRuleManager::getProxyAppsString()), AppRuleManager::defaultProxyApps());
}

TEST_F(AppRulesTest, RouterTextThresholds)
{
    struct Case {
        const char *key, *stored, *expected;
        QCoro::Task<QString> (*getter)();
    } cases[] = {
        {"tun_direct_appnamelist", "", "kestro,quorvix,Quorvix", &AppRuleManager::getDirectAppsString},
        {"tun_direct_appnamelist", "QQ.app", "kestro,quorvix,Quorvix", &AppRuleManager::getDirectAppsString},
        {"tun_direct_appnamelist", "WeChat.app", "kestro,quorvix,Quorvix,WeChat.app", &AppRuleManager::getDirectAppsString},
        {"tun_proxy_appnamelist", "x", "FakeProxyApp.app", &AppRuleManager::getProxyAppsString},
        {"tun_proxy_appnamelist", "xy", "xy", &AppRuleManager::getProxyAppsString},
        {"tun_reject_appnamelist", "Bad.app", "Bad.app", &AppRuleManager::getRejectAppsString},
    };
    for (const Case &c : cases) {
        AppSetting::setUserStringConfig(c.key, c.stored);
        EXPECT_EQ(str(c.getter()), c.expected) << c.key << "=" << c.stored;
    }
}

TEST_F(AppRulesTest, EditingTheLists)
{
    AppRuleManager m;
    EXPECT_TRUE(m.addApp(AppRuleProxy, " Safari.app")); // the name as given decides
    EXPECT_EQ(m.getAppsByType(AppRuleProxy), (QStringList{"Safari.app"}));
    EXPECT_TRUE(m.addApp(AppRuleReject, "Safari.app "));
    EXPECT_EQ(m.getAppsByType(AppRuleReject), (QStringList{"com.apple.WebKit.Networking", "Safari.app"}));
    EXPECT_TRUE(m.addApp(AppRuleReject, "Safari Technology Preview.app"));
    EXPECT_EQ(m.getAppsByType(AppRuleReject).size(), 3);
    EXPECT_FALSE(m.addApp(AppRuleReject, "Safari.app"));
    EXPECT_TRUE(m.addApp(AppRuleReject, "safari.app")); // case differs: a new entry
    EXPECT_FALSE(m.addApp(AppRuleReject, "   "));
    EXPECT_FALSE(m.addApp(3, "X.app"));
    EXPECT_FALSE(m.removeApp(AppRuleReject, -1));
    EXPECT_FALSE(m.removeApp(AppRuleReject, 4));
    EXPECT_FALSE(m.removeApp(9, 0));
    EXPECT_TRUE(m.removeApp(AppRuleReject, 0));
    EXPECT_EQ(m.getAppsByType(AppRuleReject).first(), "Safari Technology Preview.app");

    await(m.saveAllApps());
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_reject_appnamelist", "?"),
              "Safari Technology Preview.app,com.apple.WebKit.Networking,Safari.app");
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_proxy_appnamelist", "?"), "Safari.app");
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_direct_appnamelist", "?"), "");

    // Everything removed stays removed until restored.
    await(m.restoreDefaultProxyApps());
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_proxy_appnamelist", "?"), AppRuleManager::defaultProxyApps());
    await(m.restoreDefaultRejectApps());
    EXPECT_EQ(AppSetting::getUserStringConfig("tun_reject_appnamelist", "?"), "");
    await(m.restoreDefaultDirectApps());
    EXPECT_EQ(m.getAppsByType(AppRuleDirect).size(), 28);
}

TEST_F(AppRulesTest, NameValidation)
{
    EXPECT_EQ(AppRuleManager::validateAppName("  "), "APP名称不能为空");
    EXPECT_TRUE(AppRuleManager::validateAppName(QString(100, 'a')).isNull());
    EXPECT_EQ(AppRuleManager::validateAppName(QString(101, 'a')), "APP名称过长");
    EXPECT_EQ(AppRuleManager::validateAppName("a,b"), "APP名称不能包含逗号");
    EXPECT_TRUE(AppRuleManager::validateAppName(" Safari.app ").isNull());
    EXPECT_EQ(AppRuleManager::_parseAppList(" a, ,b ,"), (QStringList{"a", "b"}));
    EXPECT_EQ(ServerCoreManager::_formatAppListToJSON(" a, \"q\" ,"), "\"a\",\"\\\"q\\\"\"");
    EXPECT_EQ(ServerCoreManager::_formatAppListToJSON(""), "");
}

TEST_F(AppRulesTest, AdvancedRulesFile)
{
    const QString file = path("data/advanced_rules.txt");
    EXPECT_EQ(await(ServerCoreManager::loadAdvancedRulesFromFile()), "");
    EXPECT_TRUE(await(ServerCoreManager::saveAdvancedRulesToFile("\n  [{\"network\":\"tcp\"}] \n")));
    EXPECT_EQ(readText(file), "[{\"network\":\"tcp\"}]");
    EXPECT_EQ(await(ServerCoreManager::loadAdvancedRulesFromFile()), "[{\"network\":\"tcp\"}]");
    EXPECT_TRUE(await(ServerCoreManager::saveAdvancedRulesToFile("")));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(readText(file), "");
    // A failed save keeps the old file: a directory stands where the file would be replaced.
    QFile::remove(file);
    QDir().mkpath(file + "/x");
    EXPECT_FALSE(await(ServerCoreManager::saveAdvancedRulesToFile("[]")));
    EXPECT_EQ(await(ServerCoreManager::loadAdvancedRulesFromFile()), "");
}

TEST_F(AppRulesTest, FirstRunImportsTheOlderProductsRules)
{
    const QString legacy = QFileInfo(dataDir()).dir().filePath("Morvane/cfg/Default.acl");
    QFile::remove(legacy);
    AppSetting::setUserStringConfig("kenablerules", "Default#*#Mine");
    writeText(legacy, "{+forward-rule}\nDOMAIN-SUFFIX,old.example,PROXY\n");
    await(ServerCoreManager::checkFirstRun());
    EXPECT_EQ(readText(path("rules/Default.txt")), "{+forward-rule}\nDOMAIN-SUFFIX,old.example,PROXY\n");
    EXPECT_EQ(AppSetting::getUserStringConfig("kenablerules", ""), "Default#*#Mine");
    EXPECT_FALSE(AppSetting::getUserBoolConfig("firstRun", true));

    // Second run: nothing is read or written.
    writeText(legacy, "changed");
    await(ServerCoreManager::checkFirstRun());
    EXPECT_EQ(readText(path("rules/Default.txt")), "{+forward-rule}\nDOMAIN-SUFFIX,old.example,PROXY\n");

    // Fresh install with the file: "Default" is enabled.
    engine::Preferences::instance().clear();
    AppSetting::setUserStringConfig("kenablerules", "Mine");
    await(ServerCoreManager::checkFirstRun());
    EXPECT_EQ(AppSetting::getUserStringConfig("kenablerules", ""), "Mine#*#Default");
    EXPECT_EQ(readText(path("rules/Default.txt")), "changed");

    // Without the file only the flag changes.
    engine::Preferences::instance().clear();
    QFile::remove(legacy);
    QFile::remove(path("rules/Default.txt"));
    await(ServerCoreManager::checkFirstRun());
    EXPECT_FALSE(AppSetting::getUserBoolConfig("firstRun", true));
    EXPECT_FALSE(QFileInfo::exists(path("rules/Default.txt")));
    EXPECT_FALSE(AppSetting::isConfigExist("kenablerules"));
}
