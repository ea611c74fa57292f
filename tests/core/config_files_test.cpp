#include "core_fixture.h"

#include "engine/system_paths.h"
#include "support/held_pool.h"
#include "utils/app_rule_manager.h"
#include "utils/server_core_files.h"

#include <QFileInfo>
#include <optional>
#include <sys/stat.h>

using namespace coretest;

namespace {

class ConfigFilesTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        host->answer("getDNSList", Answer::of(QVariantMap{{"success", true}, {"dnsEntries", QVariantList{"172.249.0.2", "192.168.1.1"}}}));
    }
    static QString run(QCoro::Task<QString> task) { return await(std::move(task)); }
    static ojson tunDocument()
    {
        const QString p = run(ServerCoreManager::buildTunConfig());
        EXPECT_EQ(p, path("tunconfig.json"));
        return readEnciphered(p);
    }
    static ojson proxyDocument(const QString &agentPath = path("http_2026.conf"))
    {
        return readEnciphered(run(ServerCoreManager::buildProxyConfig(agentPath)));
    }
    static ojson extraOf(const ojson &doc)
    {
        if (!doc.contains("extern_json_base64"))
            return ojson();
        const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(doc["extern_json_base64"].get<std::string>()));
        return ojson::parse(raw.toStdString());
    }
    static std::vector<std::string> keysOf(const ojson &doc)
    {
        std::vector<std::string> keys;
        for (auto it = doc.begin(); it != doc.end(); ++it)
            keys.push_back(it.key());
        return keys;
    }
};

const ojson kDirectDefault = ojson::parse(R"(["kestro","quorvix","Quorvix","WeChat.app","QQ.app","TIM.app","Marvis.app",
 "Doubao.app","DingTalk.app","Alipay.app","Taobao.app","JD.app","RedNote.app","bilibili.app","NetEase Music.app","QQ Music.app",
 "Kugou Music.app","iQIYI.app","Tencent Video.app","Youku.app","Baidu Netdisk.app","Aliyun Drive.app","Quark.app","Baidu Map.app",
 "Tencent Meeting.app","Feishu.app","Sogou Input.app","iFlytek Input.app","Baidu Input.app","Thunder.app","WPS.app"])");

} // namespace

TEST_F(ConfigFilesTest, StartConfigurationDocument)
{
    AppSetting::setUserIntConfig("canBackRunning", 2);
    AppSetting::setUserIntConfig("valid_port", 18090);
    AppSetting::setUserStringConfig("session_token", "tok-1");
    const QString p = run(ServerCoreManager::buildZintranConfig());
    EXPECT_EQ(p, path("start_cfg.json"));
    const ojson expected = {{"tunCfgPath", path("tunconfig.json").toStdString()},
                            {"ssrCfgPath", path("proxy_config_1089.json").toStdString()},
                            {"listenPort", 1089},
                            {"canBackRunning", false},
                            {"userId", CommonUtil::getDeviceId().toStdString()},
                            {"httpValidPort", 18090},
                            {"sessionToken", "tok-1"}};
    const ojson doc = readEnciphered(p);
    EXPECT_EQ(doc, expected);
    // Compact, in this key order.
    EXPECT_EQ(sm4DecryptText(readText(p), CommonUtil::getDeviceId()).value_or(""), QString::fromStdString(expected.dump()));
    EXPECT_EQ(run(ServerCoreManager::buildPacFile({})), "http://127.0.0.1:18090");

    AppSetting::setUserIntConfig("canBackRunning", 1);
    run(ServerCoreManager::buildZintranConfig());
    EXPECT_EQ(readEnciphered(p)["canBackRunning"], true);
}

TEST_F(ConfigFilesTest, CipherPasswordIsTheUserIdFromFourCharacters)
{
    CoreAccount::overrideForTests(CoreAccount::State{true, true, "abc"});
    run(ServerCoreManager::buildZintranConfig());
    EXPECT_EQ(readEnciphered(path("start_cfg.json"))["userId"], CommonUtil::getDeviceId().toStdString());
    CoreAccount::overrideForTests(CoreAccount::State{true, true, "abcd"});
    run(ServerCoreManager::buildZintranConfig());
    for (const char *f : {"start_cfg.json", "proxy_config_1089.json", "tunconfig.json"})
        EXPECT_FALSE(readEnciphered(path(f), "abcd").is_discarded()) << f;
    EXPECT_EQ(readEnciphered(path("start_cfg.json"), "abcd")["userId"], "abcd");
    // A set-up that never completes: the wait is bounded (its own length is tested with the tables).
    CoreAccount::overrideForTests(CoreAccount::State{false, false, {}}, 200);
    EXPECT_THROW(run(ServerCoreManager::buildZintranConfig()), std::runtime_error);
}

TEST_F(ConfigFilesTest, FilesOfOneStartAreWrittenInOrderWithPrivateModes)
{
    run(ServerCoreManager::buildZintranConfig());
    QStringList enciphered;
    for (const auto &c : host->callsOf("sm4Encrypt")) {
        const ojson doc = ojson::parse(c.arguments.toMap().value("plainText").toString().toStdString());
        enciphered.append(doc.contains("macID") ? "proxy" : doc.contains("inbounds") ? "tun" : doc.contains("ssrCfgPath") ? "start" : "?");
    }
    EXPECT_EQ(enciphered, (QStringList{"proxy", "tun", "start"}));
    const QStringList order{"Default.acl", "defdb/geoip.dat", "http_2026.conf", "proxy_config_1089.json", "tunconfig.json", "start_cfg.json"};
    struct stat previous {};
    for (const QString &name : order) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path(name)).constData(), &st), 0) << name.toStdString();
        EXPECT_GE(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                  previous.st_mtim.tv_sec * 1000000000LL + previous.st_mtim.tv_nsec) << name.toStdString();
        previous = st;
    }
    for (const char *secret : {"proxy_config_1089.json", "tunconfig.json", "start_cfg.json"}) {
        struct stat st {};
        ::stat(QFile::encodeName(path(secret)).constData(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << secret;
    }
}

TEST_F(ConfigFilesTest, CipherFailureEndsTheStartButTunFallsBackToPlain)
{
    host->answer("sm4Encrypt", Answer::of(QVariantMap{{"success", false}, {"error", ""}}));
    EXPECT_THROW(run(ServerCoreManager::buildZintranConfig()), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(path("start_cfg.json")));
    EXPECT_FALSE(QFileInfo::exists(path("proxy_config_1089.json")));
    const QString tun = run(ServerCoreManager::buildTunConfig());
    EXPECT_FALSE(ojson::parse(readText(tun).toStdString(), nullptr, false).is_discarded()); // plain JSON
}

TEST_F(ConfigFilesTest, TunDocumentRuleModeDefaults)
{
    const ojson expected = ojson::parse(R"({
 "log":{"level":"panic","disabled":true},
 "dns":{"servers":[
   {"type":"fakeip","tag":"fakeip","inet4_range":"198.18.0.0/15","inet6_range":"fc00::/18"},
   {"type":"local","tag":"dns-local"},
   {"type":"udp","server":"192.168.1.1","tag":"dns-direct"},
   {"type":"udp","server":"1.1.1.1","tag":"dns-remote"}],
  "rules":[
   {"domain_suffix":["dns.google","cloudflare-dns.com","dns.quad9.net","doh.opendns.com"],"server":"dns-direct"},
   {"query_type":["A","AAAA"],"server":"fakeip"},
   {"process_name":"DIRECT","server":"dns-direct"}],
  "final":"dns-remote","disable_cache":false,"independent_cache":true},
 "inbounds":[
  {"domain_strategy":"","endpoint_independent_nat":true,"type":"tun","tag":"tun-in",
   "address":["172.249.0.1/30","fdfe:dcba:9876::1/126"],"auto_route":true,"mtu":9000,"strict_route":true,
   "stack":"system","sniff":true,"sniff_override_destination":true},
  {"type":"socks","tag":"direct-in","listen":"127.0.0.1","listen_port":21088}],
 "outbounds":[
  {"type":"http","tag":"http-out","server":"127.0.0.1","server_port":2026},
  {"type":"socks","tag":"socks-out","server":"127.0.0.1","server_port":1089,"version":"5"},
  {"type":"socks","tag":"proxy","server":"127.0.0.1","server_port":1089,"version":"5"},
  {"tag":"direct","type":"direct"},{"tag":"bypass","type":"direct"},{"tag":"block","type":"block"}],
 "route":{"auto_detect_interface":true,"find_process":true,"default_domain_resolver":"dns-local","rules":[
  {"inbound":["direct-in"],"outbound":"direct"},
  {"ip_cidr":["127.0.0.0/8","::1/128"],"outbound":"direct"},
  {"action":"hijack-dns","port":[53]},
  {"protocol":"dns","action":"hijack-dns"},
  {"ip_is_private":true,"outbound":"direct"},
  {"process_name":"DIRECT","outbound":"direct"},
  {"process_name":["FakeRejectApp.app"],"action":"reject"},
  {"network":"udp","port":443,"outbound":"socks-out"},
  {"network":"udp","port":853,"outbound":"socks-out"},
  {"process_name":"PROXY","outbound":"socks-out"},
  {"network":"tcp","port":[443,80],"outbound":"http-out"},
  {"network":"tcp","outbound":"socks-out"},
  {"network":"udp","outbound":"socks-out"}],
  "final":"direct"},
 "experimental":{"cache_file":{"enabled":true,"path":"CACHE"}}})");
    ojson want = expected;
    want["dns"]["rules"][2]["process_name"] = kDirectDefault;
    want["route"]["rules"][5]["process_name"] = kDirectDefault;
    ojson proxyApps = ojson::array();
    for (const QString &n : AppRuleManager::_parseAppList(AppRuleManager::defaultProxyApps()))
        proxyApps.push_back(n.toStdString());
    ASSERT_EQ(proxyApps.size(), 48u);
    want["route"]["rules"][9]["process_name"] = proxyApps;
    want["experimental"]["cache_file"]["path"] = path("tun-cache.dat").toStdString();
    const ojson doc = tunDocument();
    EXPECT_EQ(doc, want) << doc.dump(1);
    EXPECT_EQ(doc.dump(), want.dump()); // key order too
}

TEST_F(ConfigFilesTest, TunDocumentGlobalModeAndSwitches)
{
    AppSetting::setUserBoolConfig("globalModev3", true);
    AppSetting::setUserBoolConfig("tun_adblock", true);
    AppSetting::setUserIntConfig("use_tun_cache", 0);
    AppSetting::setUserIntConfig("enable_ipv6", 2);
    AppSetting::setUserStringConfig("tun_dns_local_server", "1.1");
    AppSetting::setUserIntConfig("tun_dns_proxy_detour", 1);
    AppSetting::setUserBoolConfig("tun_dns_fakeip", false);
    const ojson doc = tunDocument();
    const ojson own = ojson::array({"kestro", "quorvix", "Quorvix"});
    EXPECT_EQ(doc["route"]["rules"].size(), 6u);
    EXPECT_EQ(doc["route"]["rules"][5]["process_name"], own);
    EXPECT_EQ(doc["route"]["final"], "socks-out");
    EXPECT_EQ(doc["outbounds"][0]["tag"], "socks-out");
    EXPECT_EQ(doc["dns"]["rules"].size(), 2u); // no ad rule, no fake-IP rule
    EXPECT_EQ(doc["dns"]["rules"][1]["process_name"], own);
    EXPECT_EQ(doc["dns"]["servers"].size(), 3u);
    EXPECT_EQ(doc["dns"]["servers"][1]["server"], "192.168.1.1");
    EXPECT_EQ(doc["dns"]["servers"][2], ojson::parse(R"({"type":"udp","server":"1.1.1.1","detour":"socks-out","tag":"dns-remote"})"));
    EXPECT_EQ(doc["inbounds"][0]["address"], ojson::array({"172.249.0.1/30"}));
    EXPECT_EQ(doc["experimental"], ojson::parse(R"({"cache_file":{"enabled":false,"path":""}})"));

    AppSetting::setUserBoolConfig("globalModev3", false);
    AppSetting::setUserBoolConfig("tun_dns_fakeip", true);
    const ojson rule = tunDocument();
    EXPECT_EQ(rule["dns"]["rules"][1], ojson::parse(R"({"rule_set":["geosite:category-ads-all"],"action":"predefined","rcode":"REFUSED"})"));
}

TEST_F(ConfigFilesTest, TunRouteRulesFromSettingsAreJsonValues)
{
    AppSetting::setUserStringConfig("port_rules", "TCP:8080:direct|broken|udp:53:block|tcp:80x:direct|tcp:1:2:3");
    AppSetting::setUserStringConfig("extern_rules", R"({"domain":["a.example"],"outbound":"direct"},{"port":22,"outbound":"block"})");
    ASSERT_TRUE(await(ServerCoreManager::saveAdvancedRulesToFile(R"(  [{"network":"tcp","port":[9,10],"outbound":"direct"}]  )")));
    AppSetting::setUserStringConfig("tun_reject_appnamelist", R"(Evil "App".app, x)");
    ojson rules = tunDocument()["route"]["rules"];
    ASSERT_FALSE(rules.is_discarded());
    EXPECT_EQ(rules[6], ojson::parse(R"({"domain":["a.example"],"outbound":"direct"})"));
    EXPECT_EQ(rules[7], ojson::parse(R"({"port":22,"outbound":"block"})"));
    EXPECT_EQ(rules[8], ojson::parse(R"({"network":"tcp","port":[9,10],"outbound":"direct"})"));
    EXPECT_EQ(rules[9], ojson::parse(R"({"network":"tcp","port":8080,"outbound":"direct"})"));
    EXPECT_EQ(rules[10], ojson::parse(R"({"network":"udp","port":53,"outbound":"block"})"));
    EXPECT_EQ(rules[11]["process_name"], ojson::array({"Evil \"App\".app", "x"}));

    // Pieces that would change the document's shape are skipped, not spliced in.
    AppSetting::setUserStringConfig("extern_rules", R"({"a":1}]}],"injected":{"x":[{)");
    ASSERT_TRUE(await(ServerCoreManager::saveAdvancedRulesToFile("[]")));
    AppSetting::setUserStringConfig("port_rules", "");
    const ojson doc = tunDocument();
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_FALSE(doc.contains("injected"));
    EXPECT_EQ(doc["route"]["rules"][6]["process_name"], ojson::array({"Evil \"App\".app", "x"}));
    EXPECT_EQ(doc["route"]["rules"].size(), 13u);
}

// The remote configuration can set "extern_rules", and the advanced rules file
// is anyone's to edit: nested 100,000 deep they are skipped, and the start goes on.
TEST_F(ConfigFilesTest, DeeplyNestedRuleTextsAreSkippedAndTheStartGoesOn)
{
    const QString deep = QString(100000, '[') + QString(100000, ']');
    AppSetting::setUserStringConfig("extern_rules", R"({"port":22,"outbound":"block"},)" + deep);
    ASSERT_TRUE(await(ServerCoreManager::saveAdvancedRulesToFile(deep)));
    AppSetting::setUserStringConfig("port_rules", "");
    const ojson doc = tunDocument();
    ASSERT_FALSE(doc.is_discarded());
    EXPECT_EQ(doc["route"]["rules"].size(), 13u);
    for (const ojson &rule : doc["route"]["rules"])
        EXPECT_FALSE(rule.is_array());
    EXPECT_EQ(doc["route"]["rules"][6]["action"], "reject");
    run(ServerCoreManager::buildZintranConfig());
    EXPECT_FALSE(readEnciphered(path("start_cfg.json")).is_discarded());
}

TEST_F(ConfigFilesTest, TunFallsBackWhenTheDataFolderFileCannotBeReplaced)
{
    QDir().mkpath(path("tunconfig.json/blocker"));
    const QString p = run(ServerCoreManager::buildTunConfig());
    EXPECT_EQ(p, engine::systemPath("/tmp/kestro_tun_config.json"));
    EXPECT_FALSE(readEnciphered(p).is_discarded());
    run(ServerCoreManager::buildZintranConfig());
    EXPECT_EQ(readEnciphered(path("start_cfg.json"))["tunCfgPath"], p.toStdString());
}

TEST_F(ConfigFilesTest, ProxyDocumentStandardServer)
{
    AppSetting::setUserStringConfig("srvdomains", "d.example");
    setUserNumber(3);
    AppSetting::setUserStringConfig("zorvserver", "2");
    const ojson doc = proxyDocument();
    const ojson expected = ojson::parse(R"({"relayIndex":0,"id":"2","suf":"us01","num":"2","nameen":"USA 01","namecn":"USA 01",
      "notcp":"1","flag":"2","type":"4","kcptun":"0","shake":"0","port":"443","flagImg":"us","domain":"us0102.d.example",
      "usepac":1,"httpCfgPath":"AGENT","listenHost":"127.0.0.1","httpPort":2026,"socksPort":1089,"enableSharing":false,
      "shareHost":"","macID":"MAC","sessionToken":"0","canBackRunning":0,"ot_domain":"us0102.d.example"})");
    ojson want = expected;
    want["httpCfgPath"] = path("http_2026.conf").toStdString();
    want["macID"] = CommonUtil::getDeviceId().toStdString();
    EXPECT_EQ(doc.dump(), want.dump());

    // Signed in: the extra block holds the user and the token.
    CoreAccount::overrideForTests(CoreAccount::State{true, true, "user-9"});
    const ojson signedIn = readEnciphered(run(ServerCoreManager::buildProxyConfig("abcd")), "user-9");
    EXPECT_FALSE(signedIn.contains("httpCfgPath"));
    EXPECT_EQ(extraOf(signedIn), ojson::parse(R"({"userid":"user-9","token":"0"})"));
}

TEST_F(ConfigFilesTest, ProxyDocumentResidentialServerAndSharing)
{
    setUserNumber(45);
    AppSetting::setUserStringConfig("zorvserver", "20001");
    AppSetting::setUserIntConfig("socksPort", 1090);
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserStringConfig("shareHost", "0.0.0.0");
    const QString p = run(ServerCoreManager::buildProxyConfig(path("http_2026.conf")));
    EXPECT_EQ(p, path("proxy_config_1090.json"));
    const ojson doc = readEnciphered(p);
    EXPECT_EQ(extraOf(doc), ojson::parse(R"({"relay":{"host":"st.relay","port":"80","user":"81","pass":"q","idx":"1"}})"));
    const auto keys = keysOf(doc);
    const std::vector<std::string> head{"id", "suf", "num", "nameen", "sort", "namecn", "notcp", "flag", "type", "kcptun",
                                        "shake", "port", "flagImg", "relayHost", "relayIndex", "relayPort", "relayUser",
                                        "relayPass", "domain", "usepac", "httpCfgPath", "listenHost", "httpPort", "socksPort",
                                        "enableSharing", "shareHost", "sharePort", "requireAuth", "macID", "sessionToken",
                                        "canBackRunning", "extern_json_base64", "ot_domain"};
    EXPECT_EQ(keys, head);
    EXPECT_EQ(doc["sort"], 1);
    EXPECT_EQ(doc["sharePort"], 8088);
    EXPECT_EQ(doc["requireAuth"], false);

    run(ServerCoreManager::buildZintranConfig());
    EXPECT_EQ(readEnciphered(path("start_cfg.json"))["ssrCfgPath"], path("proxy_config_1090.json").toStdString());
    EXPECT_EQ(readEnciphered(path("start_cfg.json"))["listenPort"], 1090);
}

TEST_F(ConfigFilesTest, ProxyDocumentResolvesTheDomainWhenAsked)
{
    AppSetting::setUserBoolConfig("dns_remote_first", true);
    AppSetting::setUserStringConfig("zorvsrvlists", "9,203.0.113.9,1,A,B,0,1,1,4,0,0,443");
    AppSetting::setUserStringConfig("zorvserver", "9");
    const ojson doc = proxyDocument();
    EXPECT_EQ(doc["domain"], "203.0.113.9");
    EXPECT_EQ(doc["ot_domain"], "203.0.113.9");
}

TEST_F(ConfigFilesTest, AgentConfiguration)
{
    const QString p = run(ServerCoreManager::buildAllHttpConfig());
    EXPECT_EQ(p, path("http_2026.conf"));
    const QString data = dataDir();
    const QString expected = QStringLiteral(
        "buffer-limit 524288\nkeep-alive-timeout 600\nenable-proxy-authentication-forwarding 0\ntolerate-pipelining 1\n"
        "enforce-blocks 0\nsplit-large-forms 0\nlisten-address 127.0.0.1:2026\nallow-cgi-request-crunching 0\n"
        "enable-edit-actions 0\nenable-remote-toggle 0\ndebug 0\nlog-messages 0\naccept-intercepted-requests 0\n"
        "enable-remote-http-toggle 0\nsocket-timeout 1200\ntoggle 1\nglobal-mode 0\n") +
        "confdir " + data + "\ntempldir " + CommonUtil::getResourcePathDir() + "/LocalAgent.bundle/template\n" +
        "mmdbpath " + data + "/defdb/geoip.dat\nlogdir " + CommonUtil::getTempFilePathDir() + "\n" +
        "actionsfile " + data + "/defdb/sr_proxy_list.module\n" + "actionsfile " + data + "/defdb/sr_reject_list.module\n" +
        "actionsfile " + data + "/defdb/sr_direct_list.module\n" + "actionsfile " + data + "/Default.acl\n";
    EXPECT_EQ(readText(p), expected);

    AppSetting::setUserBoolConfig("globalModev3", true);
    AppSetting::setUserStringConfig("app_language", "zh_TW");
    const QString global = readText(run(ServerCoreManager::buildAllHttpConfig()));
    EXPECT_TRUE(global.contains("global-mode 1\n"));
    EXPECT_TRUE(global.contains("/LocalAgent.bundle/templatecn\n"));
    EXPECT_EQ(global.count("actionsfile "), 2);
    EXPECT_TRUE(global.endsWith("actionsfile " + data + "/defdb/sr_reject_list.module\nactionsfile " + data + "/Default.acl\n"));

    // A line break in a value would add a setting of its own: refused.
    AppSetting::setUserStringConfig("listenHost", "127.0.0.1\nenable-remote-toggle 1");
    EXPECT_THROW(run(ServerCoreManager::buildAllHttpConfig()), std::runtime_error);
    EXPECT_FALSE(readText(p).contains("enable-remote-toggle 1"));
}

TEST_F(ConfigFilesTest, ActionFileRuleMode)
{
    const QString acl = path("Default.acl");
    const QString finalRules = ServerCoreManager::getFinalRule();
    EXPECT_TRUE(finalRules.endsWith("\n\nDOMAIN-SUFFIX,*,DIRECT\n"));
    EXPECT_EQ(finalRules.count("DOMAIN-SUFFIX,"), 5);

    run(ServerCoreManager::buildUserActionToFile());
    EXPECT_EQ(readText(acl), "{+forward-rule}\n\n\n" + finalRules);
    EXPECT_TRUE(QFileInfo::exists(path("rules/Customized.txt")));
    EXPECT_EQ(readText(path("rules/Customized.txt")).count('\n'), 3);

    writeText(path("rules/Default.txt"), "{+forward-rule}\nDOMAIN-SUFFIX,a.example,PROXY");
    writeText(path("rules/Mine.txt"), "URL,b.example/x,DIRECT");
    writeText(path("outside.txt"), "DOMAIN-SUFFIX,leak.example,PROXY");
    AppSetting::setUserStringConfig("kenablerules", " Default #*#Mine#*#../outside#*#gone");
    AppSetting::setUserBoolConfig("proxyfinal", true);
    run(ServerCoreManager::buildUserActionToFile());
    const QString text = readText(acl);
    EXPECT_EQ(text, "{+forward-rule}\nDOMAIN-SUFFIX,a.example,PROXY\nURL,b.example/x,DIRECT\n\n\n\n\n" + ServerCoreManager::getFinalRule());
    EXPECT_FALSE(text.contains("leak.example"));
    EXPECT_TRUE(text.endsWith("DOMAIN-SUFFIX,*,PROXY\n"));
}

// A file named only ".txt" is no rule set (the rule editor does not list it): an
// empty enabled set, or an empty part of one, never brings its lines in.
TEST_F(ConfigFilesTest, AFileNamedOnlyTxtNeverGoesIntoTheActionFile)
{
    writeText(path("rules/.txt"), "DOMAIN-SUFFIX,hidden.example,PROXY");
    writeText(path("rules/Mine.txt"), "URL,b.example/x,DIRECT");
    const QString finalRules = ServerCoreManager::getFinalRule();
    struct Row {
        const char *enabled;
        QString acl;
    } rows[] = {
        {"", "{+forward-rule}\n\n\n" + finalRules},
        {"Mine#*#", "{+forward-rule}\nURL,b.example/x,DIRECT\n\n\n" + finalRules},
        {" #*#Mine", "{+forward-rule}\n\n\nURL,b.example/x,DIRECT\n" + finalRules},
    };
    for (const Row &row : rows) {
        AppSetting::setUserStringConfig("kenablerules", row.enabled);
        run(ServerCoreManager::buildUserActionToFile());
        const QString acl = readText(path("Default.acl"));
        EXPECT_FALSE(acl.contains("hidden.example")) << row.enabled;
        EXPECT_EQ(acl, row.acl) << row.enabled;
    }
}

TEST_F(ConfigFilesTest, SeedRuleFileOnlyIntoAFolderWithoutFiles)
{
    QDir().mkpath(path("rules/sub"));
    run(ServerCoreManager::buildUserActionToFile());
    EXPECT_TRUE(QFileInfo::exists(path("rules/Customized.txt")));
    QFile::remove(path("rules/Customized.txt"));
    writeText(path("rules/Own.txt"), "x");
    run(ServerCoreManager::buildUserActionToFile());
    EXPECT_FALSE(QFileInfo::exists(path("rules/Customized.txt")));
}

TEST_F(ConfigFilesTest, ActionFileGlobalMode)
{
    AppSetting::setUserBoolConfig("globalModev3", true);
    AppSetting::setUserStringConfig("defSDKDomain", "sdk.example");
    run(ServerCoreManager::buildUserActionToFile());
    const QStringList lines = readText(path("Default.acl")).split('\n');
    ASSERT_EQ(lines.size(), 1 + 2 + 16 + 1 + 7 + 2 + 1);
    EXPECT_EQ(lines.at(0), "{+forward-rule}");
    EXPECT_EQ(lines.at(3), "DOMAIN-SUFFIX,172.16.*.*,DIRECT");
    EXPECT_EQ(lines.at(18), "DOMAIN-SUFFIX,172.31.*.*,DIRECT");
    EXPECT_EQ(lines.at(19), "DOMAIN-SUFFIX,192.168.*.*,DIRECT");
    EXPECT_EQ(lines.at(20), "IP-CIDR,10.0.0.0/8,DIRECT");
    EXPECT_EQ(lines.at(26), "IP-CIDR,192.168.0.0/21,DIRECT");
    EXPECT_EQ(lines.at(27), "DOMAIN-SUFFIX,sdk.example,DIRECT");
    EXPECT_EQ(lines.at(28), "DOMAIN-SUFFIX,*,PROXY");
    EXPECT_EQ(lines.at(29), "");
    EXPECT_FALSE(QFileInfo::exists(path("rules")));

    // A line break would add rules of its own: refused, and the file keeps its lines.
    AppSetting::setUserStringConfig("defSDKDomain", "sdk.example,DIRECT\nDOMAIN-SUFFIX,bank.example");
    EXPECT_THROW(run(ServerCoreManager::buildUserActionToFile()), std::runtime_error);
    EXPECT_FALSE(readText(path("Default.acl")).contains("bank.example"));
}

TEST_F(ConfigFilesTest, RuleDatabaseIsUnpackedWhenAFileIsMissing)
{
    // Unpacked on a worker: with the pool held, the task is still under way when
    // the call returns (a free worker can finish before the call does).
    std::optional<testenv::HeldPool> held(std::in_place);
    QCoro::Task<QString> unpacking = ServerCoreManager::checkHttpRuleDataAndUnzip();
    EXPECT_FALSE(unpacking.isReady());
    held.reset();
    const QString geoip = run(std::move(unpacking));
    EXPECT_EQ(geoip, path("defdb/geoip.dat"));
    for (const char *f : {"defdb/geoip.dat", "defdb/sr_direct_list.module", "defdb/sr_proxy_list.module", "defdb/sr_reject_list.module"})
        EXPECT_GT(QFileInfo(path(f)).size(), 0) << f;
    writeText(path("defdb/sr_proxy_list.module"), "changed");
    EXPECT_EQ(run(ServerCoreManager::checkHttpRuleDataAndUnzip()), geoip);
    EXPECT_EQ(readText(path("defdb/sr_proxy_list.module")), "changed"); // all present: nothing unpacked
    QFile::remove(geoip);
    EXPECT_EQ(run(ServerCoreManager::checkHttpRuleDataAndUnzip()), geoip);
    EXPECT_TRUE(QFileInfo::exists(geoip));
    EXPECT_TRUE(readText(path("defdb/sr_proxy_list.module")).startsWith("{+forward-rule}"));
}

TEST_F(ConfigFilesTest, AStartReadsAndWritesItsAgentFilesOffTheUiThread)
{
    {
        testenv::HeldPool held;
        QCoro::Task<QString> start = ServerCoreManager::buildAllHttpConfig();
        // Nothing is created, flushed or unpacked on this thread.
        EXPECT_FALSE(start.isReady());
        EXPECT_FALSE(QFileInfo::exists(path("rules")));
        EXPECT_FALSE(QFileInfo::exists(path("defdb")));
        held.release();
        EXPECT_EQ(run(std::move(start)), path("http_2026.conf"));
    }
    EXPECT_TRUE(QFileInfo::exists(path("rules/Customized.txt")));
    EXPECT_GT(QFileInfo(path("defdb/geoip.dat")).size(), 0);
    EXPECT_TRUE(readText(path("Default.acl")).startsWith("{+forward-rule}\n\n"));

    // With every file in place, even the look for them waits for a worker.
    testenv::HeldPool held;
    QCoro::Task<QString> check = ServerCoreManager::checkHttpRuleDataAndUnzip();
    EXPECT_FALSE(check.isReady());
    held.release();
    EXPECT_EQ(run(std::move(check)), path("defdb/geoip.dat"));
}

TEST_F(ConfigFilesTest, ArchiveEntriesStayInsideTheDestination)
{
    // A hand-made archive: stored entries "../escape.txt", "/abs.txt", "a/../../up.txt", "ok/in.txt".
    auto le16 = [](QByteArray &b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    auto le32 = [&](QByteArray &b, quint32 v) { le16(b, quint16(v & 0xffff)); le16(b, quint16(v >> 16)); };
    QByteArray zip, central;
    const QList<QByteArray> names{"../escape.txt", "/abs.txt", "a/../../up.txt", "ok/in.txt"};
    const QByteArray body = "data";
    quint32 crc = 0xFFFFFFFF;
    for (const char c : body) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFF;
    for (const QByteArray &name : names) {
        const quint32 offset = quint32(zip.size());
        le32(zip, 0x04034b50); le16(zip, 20); le16(zip, 0); le16(zip, 0); le16(zip, 0); le16(zip, 0);
        le32(zip, crc); le32(zip, body.size()); le32(zip, body.size()); le16(zip, quint16(name.size())); le16(zip, 0);
        zip += name + body;
        le32(central, 0x02014b50); le16(central, 20); le16(central, 20); le16(central, 0); le16(central, 0); le16(central, 0);
        le16(central, 0); le32(central, crc); le32(central, body.size()); le32(central, body.size());
        le16(central, quint16(name.size())); le16(central, 0); le16(central, 0); le16(central, 0); le16(central, 0);
        le32(central, 0); le32(central, offset);
        central += name;
    }
    const quint32 centralOffset = quint32(zip.size());
    zip += central;
    le32(zip, 0x06054b50); le16(zip, 0); le16(zip, 0); le16(zip, quint16(names.size())); le16(zip, quint16(names.size()));
    le32(zip, quint32(central.size())); le32(zip, centralOffset); le16(zip, 0);

    const QString dest = path("unpack/inner");
    QDir().mkpath(dest);
    CoreFiles::unzipInto(zip, dest);
    EXPECT_EQ(readText(dest + "/ok/in.txt"), "data");
    EXPECT_FALSE(QFileInfo::exists(path("unpack/escape.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("up.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("unpack/up.txt")));
    EXPECT_THROW(CoreFiles::unzipInto("not a zip", dest), std::runtime_error);
}
