#include "catalogue_test_support.h"

#include "utils/dynamic_residential_manager.h"
#include "utils/server_core_account.h"
#include "utils/server_core_manage.h"
#include "support/held_pool.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace catalogue_test;

namespace {

class DynamicResidential : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearFolder(CommonUtil::getMydataDirectory() + "/data");
        for (const char *key : {"dynamicResidentialPrefix", "dynamicResidentialNum", "app_language", "res_rotating_port"})
            AppSetting::removeUserConfig(key);
        AppSetting::setUserIntConfig("kuserinittime", 12345);
        // Nobody signed in, and no wait for an account service these tests do not start.
        CoreAccount::overrideForTests(CoreAccount::State{true, false, {}});
    }
    void TearDown() override { CoreAccount::overrideForTests(std::nullopt); }
    static QString file() { return dataFile("dynamic_residential_servers.json"); }
    static DynamicResidentialEntry add(const QString &code, const QString &note = QString(),
                                       const QString &host = "poolhost", const QString &index = "6",
                                       const QString &user = "u")
    {
        return QCoro::waitFor(DynamicResidentialManager::add(code, code + " name", note, host, index, user));
    }
    static QStringList ids()
    {
        QStringList out;
        for (const auto &e : QCoro::waitFor(DynamicResidentialManager::getAll()))
            out << e.value("id").toString();
        return out;
    }
};

} // namespace

TEST_F(DynamicResidential, MixHashWorkedValues)
{
    EXPECT_EQ(DynamicResidentialManager::_mixHash(0), 0);
    EXPECT_EQ(DynamicResidentialManager::_mixHash(1), 7340060871154608311LL);
    for (qint64 x : {qint64(-1), qint64(12345), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()})
        EXPECT_GE(DynamicResidentialManager::_mixHash(x), 0) << x;
}

TEST_F(DynamicResidential, NewEntryHasTheStoredShapeAndKeyOrder)
{
    AppSetting::setUserStringConfig("dynamicResidentialPrefix", "hk77");
    AppSetting::setUserStringConfig("dynamicResidentialNum", "3");
    const auto entry = add("HK", "  ", "tokenA#tokenB", "6", "-rotation-0-country-HK-session-%s3");
    EXPECT_EQ(entry.value("id").toString(), "101000");
    EXPECT_EQ(entry.value("noteName").toString(), "HK name");
    EXPECT_EQ(entry.value("displayName").toString(), "HK name");
    const QByteArray bytes = readAll(file());
    EXPECT_EQ(bytes,
              "[{\"id\":\"101000\",\"suf\":\"hk77\",\"num\":\"3\",\"noteName\":\"HK name\",\"displayName\":\"HK name\","
              "\"relayIndex\":\"6\",\"relayHost\":\"tokenA#tokenB\",\"relayPort\":\"80\",\"relayPortCount\":\"1\","
              "\"relayUser\":\"-rotation-0-country-HK-session-%s3\",\"relayPass\":\"HK\",\"flag\":\"HK\",\"sort\":\"0\"}]");
}

TEST_F(DynamicResidential, NotesKeepTheirBlanksAndNonAsciiIsUnescaped)
{
    const auto entry = add("JP", QString::fromUtf8("  東京 1 "));
    EXPECT_EQ(entry.value("noteName").toString(), QString::fromUtf8("  東京 1 "));
    EXPECT_TRUE(readAll(file()).contains(QString::fromUtf8("東京").toUtf8()));
}

TEST_F(DynamicResidential, Numbering)
{
    struct Case { QByteArray stored; QString next; };
    const Case cases[] = {
        {"", "101000"},
        {"[{\"id\":\"101000\"},{\"id\":\"101005\"}]", "101006"},
        {"[{\"id\":\"abc\"},{\"id\":\"101002\"}]", "101003"},
        {"[{\"id\":\"5\"},{\"flag\":\"US\"}]", "101000"},
        {"[{\"id\":\"200000\"}]", "200001"},
    };
    for (const auto &c : cases) {
        clearFolder(CommonUtil::getMydataDirectory() + "/data");
        if (!c.stored.isEmpty())
            writeAll(file(), c.stored);
        EXPECT_EQ(add("US").value("id").toString(), c.next) << c.stored.constData();
    }
}

// Many entries at once are the entries of as many single adds, with one write.
TEST_F(DynamicResidential, AddAllNumbersInOrderAndStoresAllOrNothing)
{
    writeAll(file(), "[{\"id\":\"101004\",\"flag\":\"JP\"}]");
    QList<DynamicResidentialRequest> requests;
    for (int i = 1; i <= 3; ++i)
        requests.append({"DE", "Germany", i == 2 ? "  " : QStringLiteral("Note %1").arg(i), "tok", "6", QStringLiteral("u%1").arg(i)});
    const QList<DynamicResidentialEntry> added = QCoro::waitFor(DynamicResidentialManager::addAll(requests));
    ASSERT_EQ(added.size(), 3);
    EXPECT_EQ(ids(), (QStringList{"101004", "101005", "101006", "101007"}));
    EXPECT_EQ(added.at(1).value("noteName").toString(), "Germany") << "a blank note takes the country name";
    EXPECT_EQ(added.at(2).value("relayUser").toString(), "u3");
    EXPECT_EQ(added.at(2), QCoro::waitFor(DynamicResidentialManager::getById("101007")).value());
    // One add is the same entry as one request.
    const DynamicResidentialEntry single = add("DE", "Note 1", "tok", "6", "u1");
    DynamicResidentialEntry expected = added.at(0);
    expected.insert("id", "101008");
    EXPECT_EQ(single, expected);

    // An item that is not an object refuses the whole batch; the file stays as it was.
    const QByteArray stored = "[{\"id\":\"101000\"},42]";
    writeAll(file(), stored);
    EXPECT_TRUE(errorOf(DynamicResidentialManager::addAll(requests)).has_value());
    EXPECT_EQ(readAll(file()), stored);
}

// A Save of a thousand entries waits for the disk on a worker: nothing the UI
// thread does for it flushes the file, whatever the disk's speed.
TEST_F(DynamicResidential, AChangeIsWrittenOffTheUiThread)
{
    writeAll(file(), "[{\"id\":\"101004\",\"flag\":\"JP\"}]");
    const QByteArray before = readAll(file());
    QList<DynamicResidentialRequest> requests;
    for (int i = 1; i <= 1000; ++i)
        requests.append({"DE", "Germany", QString(), "tok", "2", QStringLiteral("DE-%1").arg(i)});
    testenv::HeldPool held;
    QCoro::Task<QList<DynamicResidentialEntry>> adding = DynamicResidentialManager::addAll(requests);
    EXPECT_FALSE(testenv::waitUntil([&] { return adding.isReady() || readAll(file()) != before; }, 1500));
    held.release();
    EXPECT_EQ(QCoro::waitFor(std::move(adding)).size(), 1000);
    EXPECT_EQ(ids().size(), 1001);
}

// The list the server page shows: the allocated entries in their own order (sort,
// then newest first), then the built-in rows in table order, whatever their sort.
TEST_F(DynamicResidential, AllocatedEntriesComeBeforeTheBuiltInRowsInTableOrder)
{
    writeAll(file(), R"([{"id":"101000","sort":"0"},{"id":"101002","sort":"5"},{"id":"101001","sort":"0"}])");
    QStringList shown;
    for (const ServerRecord &r : QCoro::waitFor(ServerCoreManager::getDynamicResidentialServers()))
        shown << r.value("id").toString();
    QStringList expected{"101001", "101000", "101002"};
    for (int id = 100001; id <= 100011; ++id)
        expected << QString::number(id);
    EXPECT_EQ(shown, expected);
}

TEST_F(DynamicResidential, DeletingTheHighestLetsTheNextTakeItsId)
{
    add("US");
    add("US");
    const QString third = add("US").value("id").toString();
    EXPECT_EQ(third, "101002");
    QCoro::waitFor(DynamicResidentialManager::remove(third));
    EXPECT_EQ(ids(), (QStringList{"101000", "101001"}));
    EXPECT_EQ(add("DE").value("id").toString(), "101002");
}

TEST_F(DynamicResidential, DeleteByCountryAndLookup)
{
    add("HK");
    add("US");
    add("HK");
    QCoro::waitFor(DynamicResidentialManager::deleteByCountry("HK"));
    EXPECT_EQ(ids(), (QStringList{"101001"}));
    const auto found = QCoro::waitFor(DynamicResidentialManager::getById("101001"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->value("flag").toString(), "US");
    EXPECT_FALSE(QCoro::waitFor(DynamicResidentialManager::getById("101000")).has_value());

    // Rewritten even when nothing matched (here: back to the compact form).
    writeAll(file(), "[ {\"id\": \"101001\", \"flag\": \"US\"} ]");
    QCoro::waitFor(DynamicResidentialManager::deleteByCountry("JP"));
    EXPECT_EQ(readAll(file()), "[{\"id\":\"101001\",\"flag\":\"US\"}]");
}

TEST_F(DynamicResidential, UnusableFilesListNothingAndAreNotLost)
{
    // Nested past the outside-JSON limit, one level or a hundred thousand, is not JSON either.
    const QByteArray deep = QByteArray(129, '[') + QByteArray(129, ']');
    const QByteArray deepest = QByteArray(100000, '[') + QByteArray(100000, ']');
    for (const QByteArray &stored : {QByteArray("{\"id\":\"101000\"}"), QByteArray("not json"), QByteArray("   "), deep, deepest}) {
        clearFolder(CommonUtil::getMydataDirectory() + "/data");
        writeAll(file(), stored);
        EXPECT_TRUE(QCoro::waitFor(DynamicResidentialManager::getAll()).isEmpty());
        EXPECT_TRUE(QCoro::waitFor(DynamicResidentialManager::getAllForHash()).isEmpty());
        EXPECT_EQ(add("US").value("id").toString(), "101000");
        const QStringList files = filesIn(CommonUtil::getMydataDirectory() + "/data");
        if (stored.trimmed().isEmpty()) {
            EXPECT_EQ(files.size(), 1);
        } else {
            ASSERT_EQ(files.size(), 2) << files.join(",").toStdString();
            EXPECT_EQ(readAll(CommonUtil::getMydataDirectory() + "/data/" + files.at(1)), stored);
        }
    }
}

TEST_F(DynamicResidential, ItemThatIsNotAnObjectFailsChanges)
{
    const QByteArray stored = "[{\"id\":\"101000\",\"flag\":\"US\"},42]";
    writeAll(file(), stored);
    EXPECT_TRUE(errorOf(DynamicResidentialManager::add("US", "n", "", "h", "6", "u")).has_value());
    EXPECT_TRUE(errorOf(DynamicResidentialManager::remove("101000")).has_value());
    EXPECT_TRUE(errorOf(DynamicResidentialManager::deleteByCountry("US")).has_value());
    EXPECT_FALSE(QCoro::waitFor(DynamicResidentialManager::getById("101000")).has_value());
    EXPECT_TRUE(QCoro::waitFor(DynamicResidentialManager::getAllForHash()).isEmpty());
    EXPECT_EQ(readAll(file()), stored);
}

TEST_F(DynamicResidential, UnwritableFolderFailsTheCaller)
{
    // A plain file where the folder should be: no write can succeed, whoever runs the test.
    writeAll(CommonUtil::getMydataDirectory() + "/data", "x");
    EXPECT_TRUE(errorOf(DynamicResidentialManager::add("DE", "n", "", "h", "6", "u")).has_value());
    EXPECT_TRUE(errorOf(DynamicResidentialManager::saveAll({})).has_value());
    QFile::remove(CommonUtil::getMydataDirectory() + "/data");
}

TEST_F(DynamicResidential, RecordsAreSortedAndNamed)
{
    writeAll(file(),
             QString::fromUtf8("[{\"id\":\"101000\",\"noteName\":\"A\",\"displayName\":\"A\",\"flag\":\"US\"},"
                               "{\"id\":\"101004\",\"noteName\":\"B\",\"displayName\":\"Bee\",\"flag\":\"HK\",\"sort\":\"0\"},"
                               "{\"id\":\"101009\",\"noteName\":\"Tokyo\",\"displayName\":\"東京\",\"sort\":\"1\"},"
                               "{\"id\":\"x\",\"noteName\":\"C\",\"displayName\":\"C\",\"sort\":\"zz\"}]")
                 .toUtf8());
    struct Case { const char *language; QStringList ids; QStringList namecn; };
    const Case cases[] = {
        {"en_US", {"101004", "101000", "x", "101009"}, {"B - Bee", "A", "C", "Tokyo"}},
        {"zh_CN", {"101004", "101000", "x", "101009"}, {"B - Bee", "A", "C", QString::fromUtf8("東京")}},
    };
    for (const auto &c : cases) {
        AppSetting::setUserStringConfig("app_language", c.language);
        const ServerList records = QCoro::waitFor(DynamicResidentialManager::getAllForHash());
        QStringList gotIds, gotNames;
        for (const auto &r : records) {
            gotIds << r.value("id").toString();
            gotNames << r.value("namecn").toString();
        }
        EXPECT_EQ(gotIds, c.ids) << c.language;
        EXPECT_EQ(gotNames, c.namecn) << c.language;
        const ServerRecord &first = records.first();
        EXPECT_EQ(first.value("type").typeId(), QMetaType::Int);
        EXPECT_EQ(first.value("port").toInt(), 443);
        EXPECT_EQ(first.value("sort").toLongLong(), 0);
        EXPECT_EQ(first.value("flagImg").toString(), "HK");
        EXPECT_EQ(first.value("relayPort").toString(), "80");
        EXPECT_EQ(records.at(1).value("nameen").toString(), "A");
    }
}

TEST_F(DynamicResidential, RelayChoiceUsesTheMixedUserNumber)
{
    const qint64 mixed = DynamicResidentialManager::_mixHash(12345);
    add("US", "", "h0#h1#h2", "6#7#8", "-country-US-session-%s3");
    const ServerList records = QCoro::waitFor(DynamicResidentialManager::getAllForHash());
    ASSERT_EQ(records.size(), 1);
    const int k = int(mixed % 3);
    EXPECT_EQ(records[0].value("relayHost").toString(), QString("h%1").arg(k));
    EXPECT_EQ(records[0].value("relayIndex").toString(), QString::number(6 + k));
    EXPECT_EQ(records[0].value("relayUser").toString(), "-country-US-session-" + QString::number(mixed) + "3");
    EXPECT_EQ(records[0].value("relayPass").toString(), "US");
}
