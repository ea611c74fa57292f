#include "catalogue_test_support.h"

#include "utils/aes256.h"
#include "utils/sorvik_manager.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDateTime>

using namespace catalogue_test;

namespace {

class Sorvik : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearFolder(CommonUtil::getMydataDirectory() + "/data");
        AppSetting::removeUserConfig("sorvikSrvs");
    }
    static QString file() { return dataFile("sorvik_servers.json"); }
    static SorvikRelayEntry add(const QString &parent, const QString &pass = "s3cret pässword", const QString &name = "mine")
    {
        return QCoro::waitFor(SorvikManager::add(name, parent, "relay.example", pass, "1080", "bob"));
    }
    static QJsonArray stored() { return QJsonDocument::fromJson(readAll(file())).array(); }
};

} // namespace

TEST_F(Sorvik, IdsAndKeyOrder)
{
    const auto first = add("2");
    EXPECT_EQ(first.value("id").toString(), "1000001");
    EXPECT_EQ(add("2").value("id").toString(), "1000002");
    const QByteArray bytes = readAll(file());
    EXPECT_TRUE(bytes.startsWith("[{\"id\":\"1000001\",\"displayName\":\"mine\",\"parentId\":\"2\",\"relayHost\":"
                                 "\"relay.example\",\"relayPort\":\"1080\",\"relayUser\":\"bob\",\"relayPass\":\""))
        << bytes.constData();
    EXPECT_TRUE(QCoro::waitFor(SorvikManager::remove("1000002")));
    EXPECT_EQ(add("1").value("id").toString(), "1000002");
    EXPECT_FALSE(QCoro::waitFor(SorvikManager::remove("999")));
}

TEST_F(Sorvik, PasswordRoundTripKeepsOnlyTheCipherOnDisk)
{
    const QString password = QString::fromUtf8("s3cret pässword");
    const auto entry = add("2", password);
    EXPECT_EQ(entry.value("relayPass").toString(), password);

    const QByteArray bytes = readAll(file());
    EXPECT_FALSE(bytes.contains("s3cret"));
    const QString cipher = stored().at(0).toObject().value("relayPass").toString();
    EXPECT_EQ(AES256::decryptFromBase64(CommonUtil::getDeviceId(), cipher), password);

    EXPECT_EQ(QCoro::waitFor(SorvikManager::getAll()).at(0).value("relayPass").toString(), password);
    EXPECT_EQ(QCoro::waitFor(SorvikManager::getById(entry.value("id").toString()))->value("relayPass").toString(), password);
    EXPECT_EQ(QCoro::waitFor(SorvikManager::getAllForHash()).at(0).value("relayPass").toString(), password);

    add("2", "");
    EXPECT_EQ(stored().at(1).toObject().value("relayPass").toString(), "");
}

TEST_F(Sorvik, PasswordStoredInPlainIsReadAndEncipheredAtTheNextSave)
{
    writeAll(file(), "[{\"id\":\"1000001\",\"displayName\":\"old\",\"parentId\":\"1\",\"relayHost\":\"h\","
                     "\"relayPort\":\"1\",\"relayUser\":\"u\",\"relayPass\":\"plainpw\",\"createdAt\":1}]");
    EXPECT_EQ(QCoro::waitFor(SorvikManager::getAll()).at(0).value("relayPass").toString(), "plainpw");
    add("1");
    EXPECT_FALSE(readAll(file()).contains("plainpw"));
    EXPECT_EQ(QCoro::waitFor(SorvikManager::getAll()).at(0).value("relayPass").toString(), "plainpw");
}

TEST_F(Sorvik, UpdateKeepsCreatedAtAndAddsUpdatedAtLast)
{
    const QString id = add("2").value("id").toString();
    const qint64 created = stored().at(0).toObject().value("createdAt").toInteger();
    EXPECT_TRUE(QCoro::waitFor(SorvikManager::update("renamed", id, "1", "h2", "pw2", "2080", "alice")));
    QByteArray bytes = readAll(file());
    EXPECT_TRUE(bytes.contains(",\"createdAt\":" + QByteArray::number(created) + ",\"updatedAt\":")) << bytes.constData();
    EXPECT_TRUE(bytes.endsWith("}]"));
    const qint64 firstUpdate = stored().at(0).toObject().value("updatedAt").toInteger();
    ASSERT_TRUE(testenv::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > firstUpdate; }));
    EXPECT_TRUE(QCoro::waitFor(SorvikManager::update("again", id, "1", "h2", "pw2", "2080", "alice")));
    EXPECT_GT(stored().at(0).toObject().value("updatedAt").toInteger(), firstUpdate);
    EXPECT_EQ(stored().at(0).toObject().value("createdAt").toInteger(), created);
    const auto relay = QCoro::waitFor(SorvikManager::getById(id));
    EXPECT_EQ(relay->value("displayName").toString(), "again");
    EXPECT_EQ(relay->value("relayPass").toString(), "pw2");

    const QByteArray before = readAll(file());
    EXPECT_FALSE(QCoro::waitFor(SorvikManager::update("x", "1000099", "1", "h", "p", "1", "u")));
    EXPECT_EQ(readAll(file()), before);
}

TEST_F(Sorvik, ParentRules)
{
    struct Case { const char *parentId; bool listed; };
    const Case cases[] = {{"2", true}, {"1", true}, {"3", false}, {"0", false}, {"abc", false}, {"-1", false}, {"02", true}};
    for (const auto &c : cases)
        add(c.parentId, "", c.parentId);
    const ServerList records = QCoro::waitFor(SorvikManager::getAllForHash());
    QStringList listed;
    for (const auto &r : records)
        listed << r.value("nameCustom").toString();
    EXPECT_EQ(listed, (QStringList{"2", "1", "02"}));

    const ServerRecord &us = records.at(0);
    EXPECT_EQ(us.value("suf").toString(), "us03");
    EXPECT_EQ(us.value("num").toInt(), 1);
    EXPECT_EQ(us.value("nameen").toString(), "USA");
    EXPECT_EQ(us.value("namecn").toString(), QString::fromUtf8("美国"));
    EXPECT_EQ(us.value("parentid").toString(), "2");
    EXPECT_EQ(records.at(2).value("parentid").toString(), "2");
    EXPECT_EQ(us.value("isCustom").toBool(), true);
    EXPECT_EQ(us.value("relayIndex").toInt(), 0);
    EXPECT_FALSE(us.contains("flag"));
    EXPECT_FALSE(us.contains("flagImg"));
    EXPECT_EQ(QCoro::waitFor(SorvikManager::getAll()).size(), 7);
}

TEST_F(Sorvik, ParentPreferenceRows)
{
    AppSetting::setUserStringConfig("sorvikSrvs", " 7 , jp01 , x , Japan , 日本 ;8,kr1,2,Korea;9,sg,4,Singapore,新加坡");
    const auto parents = QCoro::waitFor(SorvikManager::getParentServers());
    ASSERT_EQ(parents.size(), 2);
    EXPECT_EQ(parents[0].value("id").toString(), "7");
    EXPECT_EQ(parents[0].value("suf").toString(), "jp01");
    EXPECT_EQ(parents[0].value("num").toLongLong(), 1);
    EXPECT_EQ(parents[0].value("namecn").toString(), QString::fromUtf8("日本"));
    EXPECT_EQ(parents[1].value("num").toLongLong(), 4);
    AppSetting::setUserStringConfig("sorvikSrvs", "");
    EXPECT_TRUE(QCoro::waitFor(SorvikManager::getParentServers()).isEmpty());
}

TEST_F(Sorvik, DamagedEntryEndsTheListing)
{
    writeAll(file(), "[{\"id\":\"1000001\",\"parentId\":\"1\"},{\"id\":\"1000002\",\"parentId\":2},"
                     "{\"id\":\"1000003\",\"parentId\":\"2\"}]");
    const ServerList records = QCoro::waitFor(SorvikManager::getAllForHash());
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("id").toString(), "1000001");
}

TEST_F(Sorvik, UnusableFileIsSetAsideNotOverwritten)
{
    const QByteArray stored = "[{\"id\":\"1000001\",\"parentId\":\"1\"},\"junk\"]";
    writeAll(file(), stored);
    EXPECT_TRUE(QCoro::waitFor(SorvikManager::getAll()).isEmpty());
    EXPECT_EQ(add("1").value("id").toString(), "1000001");
    const QStringList files = filesIn(CommonUtil::getMydataDirectory() + "/data");
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(readAll(CommonUtil::getMydataDirectory() + "/data/" + files.at(1)), stored);
}
