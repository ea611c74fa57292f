#include "core_fixture.h"

#include "engine/translations.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/server_tables.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <limits>

using namespace coretest;

namespace {

class ServerTablesTest : public CoreTest {
protected:
    static ServerList list(QCoro::Task<ServerList> task) { return await(std::move(task)); }
    static ServerRecord byId(const ServerList &l, const QString &id)
    {
        for (const ServerRecord &r : l)
            if (r.value("id").toString() == id)
                return r;
        return {};
    }
    static ServerRecord lookup(const QString &id) { return await(ServerCoreManager::getServerById(id)); }
    static QString host(const QString &suf, const QString &count) { return await(ServerCoreManager::getServerDomain(suf, count)); }
};

// A residential row with the given relay fields.
QString row(const QString &id, const QString &index, const QString &host, const QString &port, const QString &count,
            const QString &user, const QString &nameEn = "Name", const QString &nameCn = "名", const QString &sort = "1")
{
    return QStringList{id, "tw55", "1", nameEn, nameCn, index, host, port, count, user, "p", "us", sort}.join(',');
}

} // namespace

TEST_F(ServerTablesTest, DefaultTablesHaveTheirRows)
{
    const ServerList standard = list(ServerCoreManager::getAllServersList());
    ASSERT_EQ(standard.size(), 26);
    EXPECT_EQ(standard.first().value("id").toString(), "16");
    EXPECT_EQ(list(ServerCoreManager::getOnlyIPV6Servers()).size(), 5);
    EXPECT_EQ(list(ServerCoreManager::getStaticResidentialServers()).size(), 33);
    EXPECT_EQ(list(ServerCoreManager::getDynamicResidentialServers()).size(), 11);
    EXPECT_TRUE(list(ServerCoreManager::getMobileServers()).isEmpty());
    EXPECT_TRUE(list(ServerCoreManager::getSorvikServers()).isEmpty());
}

// The user's own entries come first, the newest first, then the built-in rows.
TEST_F(ServerTablesTest, AllocatedResidentialEntriesPrecedeTheBuiltInRows)
{
    const QString first = await(DynamicResidentialManager::add("US", "United States", "", "rp01x", "6", "u1")).value("id").toString();
    const QString second = await(DynamicResidentialManager::add("JP", "Japan", "", "rp01x", "6", "u2")).value("id").toString();
    const ServerList all = list(ServerCoreManager::getDynamicResidentialServers());
    ASSERT_EQ(all.size(), 13);
    EXPECT_EQ(all[0].value("id").toString(), second);
    EXPECT_EQ(all[1].value("id").toString(), first);
    for (int i = 2; i < all.size(); ++i)
        EXPECT_EQ(all[i].value("sort").toInt(), 1) << i;
}

TEST_F(ServerTablesTest, StandardRecordFields)
{
    const ServerList standard = list(ServerCoreManager::getAllServersList());
    const ServerRecord us = byId(standard, "2");
    EXPECT_EQ(us, (ServerRecord{{"relayIndex", 0}, {"id", "2"}, {"suf", "us01"}, {"num", "2"}, {"nameen", "USA 01"},
                                {"namecn", "USA 01"}, {"notcp", "1"}, {"flag", "2"}, {"type", "4"}, {"kcptun", "0"},
                                {"shake", "0"}, {"port", "443"}, {"flagImg", "us"}}));
    const ServerRecord cdn = byId(standard, "26");
    EXPECT_TRUE(cdn.value("suf").toString().contains('.'));
    EXPECT_TRUE(cdn.value("suf").toString().startsWith("us"));
    EXPECT_EQ(cdn.value("flagImg").toString(), "us");
    EXPECT_EQ(host(cdn.value("suf").toString(), "7"), cdn.value("suf").toString());
}

TEST_F(ServerTablesTest, NamesFollowTheLanguage)
{
    AppSetting::setUserStringConfig("staticResidentialServers",
                                    row("20100", "1", "h", "80", "1", "u", "Same", "Same", "0") + ";" +
                                        row("20101", "1", "h", "80", "1", "u", "Paris", "巴黎", "0") + ";" +
                                        row("20102", "1", "h", "80", "1", "u", "Rome", "罗马", "1"));
    for (const char *lang : {"zh_CN", "en_US"}) {
        AppSetting::setUserStringConfig("app_language", lang);
        const bool zh = QString(lang).startsWith("zh");
        EXPECT_EQ(byId(list(ServerCoreManager::getAllServersList()), "3").value("namecn").toString(), zh ? "德国" : "Germany");
        const ServerList res = list(ServerCoreManager::getStaticResidentialServers());
        EXPECT_EQ(byId(res, "20102").value("namecn").toString(), zh ? "罗马" : "Rome");
        EXPECT_EQ(byId(res, "20101").value("namecn").toString(), "Paris - 巴黎");
        EXPECT_EQ(byId(res, "20100").value("namecn").toString(), "Same");
        // Sort 0 first, table order kept among equals.
        EXPECT_EQ(res.at(0).value("id").toString(), "20100");
        EXPECT_EQ(res.at(1).value("id").toString(), "20101");
    }
}

TEST_F(ServerTablesTest, RelayChoiceWorkedCases)
{
    struct Case {
        const char *name;
        qint64 u;
        bool rotating;
        QString table;
        QString id;
        const char *relayUser;
        const char *relayPort;
        const char *nameSuffix;
    } cases[] = {
        {"20001 u=45", 45, false, QString(), "20001", "81", "80", ""},
        {"20001 u=0", 0, false, QString(), "20001", "76", "80", ""},
        {"10003 u=7", 7, false, QString(), "10003", "u", "10339", "_2"},
        {"10003 u=8", 8, false, QString(), "10003", "u", "10338", "_1"},
        {"100010 u=count+1", 200001, false, QString(), "100010", "0", "81", "_2"},
        {"session %s", 123, false, QString(), "100011", "-rotation-0-session-123", "80", ""},
        {"hash alone", 5, false, row("20200", "#", "#", "#", "#", "#"), "20200", "#", "80", ""},
        {"hosts choose k", 4, false, row("20201", "7#8#9", "a#b#c", "100#200", "1", "x#y"), "20201", "y", "200", ""},
    };
    for (const Case &c : cases) {
        engine::Preferences::instance().clear();
        setUserNumber(c.u);
        if (!c.table.isEmpty())
            AppSetting::setUserStringConfig("staticResidentialServers", c.table);
        ServerList all = list(ServerCoreManager::getStaticResidentialServers());
        all += list(ServerCoreManager::getOnlyIPV6Servers());
        all += list(ServerCoreManager::getDynamicResidentialServers());
        const ServerRecord r = byId(all, c.id);
        ASSERT_FALSE(r.isEmpty()) << c.name;
        EXPECT_EQ(r.value("relayUser").toString(), c.relayUser) << c.name;
        EXPECT_EQ(r.value("relayPort").toString(), c.relayPort) << c.name;
        const QString namecn = r.value("namecn").toString();
        if (*c.nameSuffix)
            EXPECT_TRUE(namecn.endsWith(c.nameSuffix)) << c.name << " " << namecn.toStdString();
        else
            EXPECT_FALSE(namecn.contains('_')) << c.name << " " << namecn.toStdString();
    }
    // u=4 over three hosts: k = 1, so index 8, host b, port part 1, user part 1.
    setUserNumber(4);
    AppSetting::setUserStringConfig("staticResidentialServers", row("20201", "7#8#9", "a#b#c", "100#200", "1", "x#y"));
    const ServerRecord r = list(ServerCoreManager::getStaticResidentialServers()).first();
    EXPECT_EQ(r.value("relayHost").toString(), "b");
    EXPECT_EQ(r.value("relayIndex").toString(), "8");
    EXPECT_EQ(r.value("relayPass").toString(), "p");
    EXPECT_EQ(r.value("port"), QVariant(443));
    EXPECT_EQ(r.value("sort"), QVariant(1));
}

TEST_F(ServerTablesTest, RotationDrawsAtRandom)
{
    setUserNumber(123);
    AppSetting::setUserBoolConfig("res_rotating_port", true);
    const ServerRecord r = byId(list(ServerCoreManager::getDynamicResidentialServers()), "100011");
    EXPECT_TRUE(QRegularExpression("^-rotation-0-session-123[0-9]{1,4}$").match(r.value("relayUser").toString()).hasMatch())
        << r.value("relayUser").toString().toStdString();
    const ServerRecord g = byId(list(ServerCoreManager::getDynamicResidentialServers()), "100010");
    const qint64 port = g.value("relayPort").toString().toLongLong();
    EXPECT_GE(port, 80);
    EXPECT_LT(port, 80 + 200000);
}

// Found by fuzzing: sums past the largest number were undefined behaviour.
TEST_F(ServerTablesTest, RelayNumbersAtTheLimitsStayDefined)
{
    const QString max = QString::number(std::numeric_limits<qint64>::max());
    struct Case {
        const char *name;
        QString table;
        qint64 u;
        bool rotating;
        QString relayPort, relayUser; // a null user: any whole number up to the largest
    } cases[] = {
        {"base at the limit keeps the base", row("1", "1", "h", max, "2", "u"), 1, false, max, "u"},
        {"negative base", row("5", "1", "h", "-4", "3", "u"), 5, false, "-2", "u"},
        {"count at the limit for %d", row("2", "1", "h", "80", max, "%d"), 5, false, "85", "5"},
        {"rotating count at the limit for %d", row("3", "1", "h", "80", max, "%d"), 5, true, QString(), QString()},
        {"smallest user number", row("4", "1", "h", "80", "-2", "%d"), std::numeric_limits<qint64>::min(), false, "80", "0"},
    };
    for (const Case &c : cases) {
        const ServerList list = ServerTables::parseResidential(c.table, "fuzz", false, c.u, c.rotating);
        ASSERT_EQ(list.size(), 1) << c.name;
        bool ok = false;
        const qint64 port = list.first().value("relayPort").toString().toLongLong(&ok);
        EXPECT_TRUE(ok) << c.name;
        if (!c.relayPort.isNull())
            EXPECT_EQ(list.first().value("relayPort").toString(), c.relayPort) << c.name;
        else
            EXPECT_GE(port, 80) << c.name;
        const QString user = list.first().value("relayUser").toString();
        if (!c.relayUser.isNull())
            EXPECT_EQ(user, c.relayUser) << c.name;
        else
            EXPECT_GE(user.toLongLong(&ok), 0) << c.name;
    }
}

TEST_F(ServerTablesTest, MalformedResidentialRowsAreSkipped)
{
    AppSetting::setUserStringConfig("staticResidentialServers",
                                    row("20300", "1", "h", "x", "y", "u", "A", "B", "z") + ",extra;" +
                                        QStringList{"20301", "tw55", "1", "A", "B", "1", "h", "80", "1", "u", "p", "us"}.join(','));
    const ServerList res = list(ServerCoreManager::getStaticResidentialServers());
    ASSERT_EQ(res.size(), 1); // 14 fields used, 12 skipped
    EXPECT_EQ(res.first().value("relayPort").toString(), "80");
    EXPECT_EQ(res.first().value("sort"), QVariant(0));
}

// A standard table with a row it cannot read fails as a whole, so that no lookup
// falls back to another server than the one chosen.
TEST_F(ServerTablesTest, AMalformedStandardRowFailsTheTableAndTheLookup)
{
    const QString good = "1,tw01,7,A,B,0,1,1,4,0,0,443";
    for (const QString &table : {good + ";2,x,1,C,D,0,1,1,4,0,0,443", good + ";3,us01,1", good + ";;" + good, QString(), good + ";"}) {
        SCOPED_TRACE(table.toStdString());
        AppSetting::setUserStringConfig("zorvsrvlists", table);
        EXPECT_THROW(list(ServerCoreManager::getAllServersList()), std::range_error);
        // The lookup of the malformed row's id, and of any other standard id, fails too.
        EXPECT_THROW(lookup("2"), std::range_error);
        EXPECT_THROW(lookup("1"), std::range_error);
    }
    // A residential id whose own list is empty falls back to the standard list, and fails with it.
    AppSetting::setUserStringConfig("mobileServers", "");
    EXPECT_THROW(lookup("15005"), std::range_error);
    // Twelve fields and a two-letter label are enough.
    AppSetting::setUserStringConfig("zorvsrvlists", good + ";2,jp,1,C,D,0,1,1,4,0,0,443");
    EXPECT_EQ(list(ServerCoreManager::getAllServersList()).size(), 2);
    EXPECT_EQ(lookup("2").value("suf").toString(), "jp");
}

TEST_F(ServerTablesTest, LookupByIdRange)
{
    EXPECT_EQ(lookup("20005").value("id").toString(), "20005");
    EXPECT_EQ(lookup("20999").value("id").toString(), "21001");
    EXPECT_EQ(lookup("abc").value("id").toString(), "16");
    EXPECT_EQ(lookup("100003").value("id").toString(), "100003");
    EXPECT_EQ(lookup("1000005").value("id").toString(), "16"); // no relays defined
    EXPECT_EQ(lookup("15005").value("id").toString(), "16");   // mobile table empty
    AppSetting::setUserStringConfig("zorvserver", "7");
    EXPECT_EQ(await(ServerCoreManager::getCurrentServer()).value("id").toString(), "7");
}

TEST_F(ServerTablesTest, HostNames)
{
    setUserNumber(5);
    AppSetting::setUserStringConfig("srvdomains", "one.example;two.example");
    EXPECT_EQ(host("us01", "2"), "us0102.two.example");
    EXPECT_EQ(host("us01", "1"), "us0101.two.example");
    EXPECT_EQ(host("us01", "x"), "us0101.two.example");
    EXPECT_EQ(host("us01", "-3"), "us0103.two.example");
    setUserNumber(122);
    EXPECT_EQ(host("hk01", "200"), "hk01123.one.example");
    EXPECT_THROW(host("us01", "0"), std::runtime_error);
    // A stored negative number (the remote configuration writes any key) still
    // gives a non-negative remainder for both the domain and the label.
    setUserNumber(-7);
    EXPECT_EQ(host("us01", "3"), "us0103.two.example");
    EXPECT_EQ(host("us01", "-4"), "us0102.two.example");
    EXPECT_EQ(await(ServerCoreManager::getInitServerMainDomain()), "two.example");

    setUserNumber(3);
    EXPECT_EQ(await(ServerCoreManager::getServerMainDomain()), "two.example");
    await(ServerCoreManager::setServerMainDomain("stored.example"));
    EXPECT_EQ(host("us01", "2"), "us0102.stored.example");
    EXPECT_EQ(await(ServerCoreManager::getInitServerMainDomain()), "two.example");
    await(ServerCoreManager::setServerMainDomain(""));
    EXPECT_EQ(host("us01", "2"), "us0102.");

    // An integer count (user-defined relays) gives the same host name.
    const ServerRecord relay{{"suf", "us01"}, {"num", 2}};
    EXPECT_EQ(await(ServerCoreManager::getServerDomainWithSrv(relay)), host("us01", "2"));
}

// Counts and user numbers at the ends of the 64-bit range: the label is the
// remainder plus one, never negative.
TEST_F(ServerTablesTest, HostNamesAtTheEndsOfTheRange)
{
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    AppSetting::setUserStringConfig("srvdomains", "d.example");
    const struct {
        qint64 user;
        QString count;
        QString label;
    } cases[] = {
        {kMax, QString::number(kMin), "9223372036854775808"},
        {-7, QString::number(kMin), "9223372036854775802"},
        {kMin, QString::number(kMin), "01"},
        {kMin, QString::number(kMax), "9223372036854775807"},
        {kMax, QString::number(kMax), "01"},
        {kMin, "-3", "02"},
    };
    for (const auto &c : cases) {
        setUserNumber(c.user);
        EXPECT_EQ(host("us01", c.count), "us01" + c.label + ".d.example") << c.user << " " << c.count.toStdString();
    }
}

TEST_F(ServerTablesTest, RelayServersReplaceTheCountForOtherKinds)
{
    setUserNumber(5);
    AppSetting::setUserStringConfig("srvdomains", "d.example");
    // Standard kinds keep their own count.
    AppSetting::setUserStringConfig("relayServers", "2;10");
    EXPECT_EQ(lookup("2").value("domain").toString(), "us0102.d.example");
    // Fewer than four characters: the record's own count (1).
    AppSetting::setUserStringConfig("relayServers", "5");
    EXPECT_EQ(lookup("20005").value("domain").toString(), "tw5501.d.example");
    AppSetting::setUserStringConfig("relayServers", "1234");
    EXPECT_EQ(lookup("20005").value("domain").toString(), "tw5506.d.example");
    // Relay kind without relays falls back to a standard record, with the relay rule.
    EXPECT_EQ(lookup("1000001").value("domain").toString(), "tw0106.d.example");
    AppSetting::setUserStringConfig("relayServers", "2;10");
    int two = 0, ten = 0;
    for (int i = 0; i < 200; ++i) {
        const QString d = lookup("20005").value("domain").toString();
        two += d == "tw5502.d.example";
        ten += d == "tw5506.d.example";
    }
    EXPECT_EQ(two + ten, 200);
    EXPECT_GT(two, 50);
    EXPECT_GT(ten, 50);
}

TEST_F(ServerTablesTest, HostLists)
{
    AppSetting::setUserStringConfig("srvdomains", "a.example; ;c.example;a.example");
    const OrderedTextMap hosts = await(ServerCoreManager::getServerHostList());
    const QString label = engine::tr("network_acceleration.accelerator_settings.server_host_item");
    ASSERT_EQ(hosts.size(), 2);
    EXPECT_EQ(hosts.at(0), qMakePair(QString("a.example"), label + " 4"));
    EXPECT_EQ(hosts.at(1), qMakePair(QString("c.example"), label + " 3"));
    AppSetting::setUserStringConfig("authApiBaseUrlList", " https://x.example ;;https://y.example");
    const OrderedTextMap auth = await(ServerCoreManager::getAuthAPIHostList());
    ASSERT_EQ(auth.size(), 2);
    EXPECT_EQ(auth.at(0).first, "https://x.example");
    EXPECT_TRUE(auth.at(1).second.endsWith(" 3"));
    EXPECT_EQ(await(ServerCoreManager::getAuthAPIHostList()).size(), 2);
    engine::Preferences::instance().clear();
    EXPECT_EQ(await(ServerCoreManager::getAuthAPIHostList()).size(), 6);
    EXPECT_EQ(await(ServerCoreManager::getServerHostList()).size(), 2);
}

TEST_F(ServerTablesTest, UserNumber)
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 first = await(ServerCoreManager::getUserIntId());
    EXPECT_GE(first, before);
    EXPECT_EQ(AppSetting::getUserIntConfig("kuserinittime", -1), first);
    EXPECT_EQ(await(ServerCoreManager::getUserIntId()), first);

    CoreAccount::overrideForTests(CoreAccount::State{true, true, "a"});
    // FNV-1a 64 of "a" is 0xaf63dc4c8601ec8c; as a signed number its absolute value.
    EXPECT_EQ(await(ServerCoreManager::getUserIntId()), qint64(0x509c23b379fe1374));
    EXPECT_EQ(AppSetting::getUserIntConfig("kuserinittime", -1), first);
    EXPECT_EQ(ServerCoreManager::stableUserHash("user-42"), ServerCoreManager::stableUserHash(QString("user-") + "42"));
    EXPECT_GE(ServerCoreManager::stableUserHash("some user id"), 0);
}

TEST_F(ServerTablesTest, UserNumberWaitForTheAccountServiceIsBounded)
{
    // The bound is 10 s from the first wait ...
    CoreAccount::overrideForTests(CoreAccount::State{false, true, "someone"});
    EXPECT_GT(CoreAccount::setUpDeadline().remainingTime(), 9000);
    EXPECT_LE(CoreAccount::setUpDeadline().remainingTime(), CoreAccount::kSetUpWaitMs);
    // ... and a lookup waits for it, then goes on; shortened here, so the test does not wait 10 s.
    CoreAccount::overrideForTests(CoreAccount::State{false, true, "someone"}, 400);
    setUserNumber(77);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(await(ServerCoreManager::getUserIntId()), 77);
    EXPECT_GE(timer.elapsed(), 350);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(ServerTablesTest, RecordKeyOrderFollowsTheKind)
{
    ServerRecord standard = byId(list(ServerCoreManager::getAllServersList()), "1");
    standard.insert("domain", "x");
    EXPECT_EQ(ServerCoreManager::recordKeyOrder(standard),
              (QStringList{"relayIndex", "id", "suf", "num", "nameen", "namecn", "notcp", "flag", "type", "kcptun", "shake",
                           "port", "flagImg", "domain"}));
    const ServerRecord res = list(ServerCoreManager::getStaticResidentialServers()).first();
    EXPECT_EQ(ServerCoreManager::recordKeyOrder(res),
              (QStringList{"id", "suf", "num", "nameen", "sort", "namecn", "notcp", "flag", "type", "kcptun", "shake", "port",
                           "flagImg", "relayHost", "relayIndex", "relayPort", "relayUser", "relayPass"}));
}
