// The legacy account record in the host's own defaults file.
#include "host/legacy/host_aes256.h"
#include "host/legacy/host_app_setting.h"
#include "host/legacy/host_settings.h"
#include "host/legacy/user_core_manager.h"
#include "support/file_size_limit.h"
#include "tests/host/host_channel.h"

#include <gtest/gtest.h>
#include <type_traits>

namespace {
QVariantMap emptyRecord() { return {{"type", "0"}, {"toke", ""}, {"email", ""}, {"uid", "0"}, {"success", true}}; }

void storeRecordText(const QString &text)
{
    host::AppSetting::setUserStrConfig(*host::AES256().AES256EncToBase64(UserCoreManager::serialNumber(), text), "k_userinfo5");
}
} // namespace

TEST(HostAes256, CbcWithZeroIvAndPkcs7)
{
    host::AES256 aes;
    // The key is zero-filled to 32 bytes; 16 plain bytes gain a whole padding block.
    const auto cipher = aes.AES256EncryptWithKey("key", QByteArray(16, 'a'));
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 32);
    EXPECT_EQ(*aes.AES256DecryptWithKey("key", *cipher), QByteArray(16, 'a'));
    EXPECT_EQ(*aes.AES256DecryptWithKey(QStringLiteral("key") + QChar(0), *cipher), QByteArray(16, 'a')); // same zero-filled key
    EXPECT_NE(aes.AES256DecryptWithKey("other", *cipher), std::optional<QByteArray>(QByteArray(16, 'a')));
    EXPECT_EQ(*aes.AES256DecStrFromBase64("k", *aes.AES256EncToBase64("k", QStringLiteral("中文"))), QStringLiteral("中文"));
    EXPECT_FALSE(aes.AES256DecStrFromBase64("k", "not base64 !!"));
}

// A host setting is declared only as a row of its list.
static_assert(!std::is_constructible_v<host::HostSetting::Value<QString>, const char *, const char *>);
static_assert(!std::is_constructible_v<host::HostSetting::Value<qint64>, const char *, qint64>);

// The keys the host's defaults file holds and what each answers with none stored.
TEST(HostSetting, KeysAndDefaultsAsStoredFilesHoldThem)
{
    namespace hs = host::HostSetting;
    struct TextRow {
        const hs::Value<QString> &setting;
        const char *key;
        const char *defaultValue;
    };
    const TextRow texts[] = {
        {hs::helperTokenKey, "kestro_token_key", "Mv7#kQz2!rT9@pLx"},
        {hs::userRecord, "k_userinfo5", ""},
        {hs::userToken, "k_UserToke", ""},
    };
    for (const TextRow &row : texts) {
        EXPECT_EQ(row.setting.key(), QLatin1String(row.key));
        EXPECT_EQ(row.setting.get(), QLatin1String(row.defaultValue)) << row.key;
        ASSERT_TRUE(host::AppSetting::setUserStrConfig(QStringLiteral("stored"), QLatin1String(row.key)));
        EXPECT_EQ(row.setting.get(), QStringLiteral("stored")) << row.key;
    }
    EXPECT_EQ(hs::userId.key(), QStringLiteral("k_UserID"));
    EXPECT_EQ(hs::userId.get(), 0);
    ASSERT_TRUE(host::AppSetting::setUserLongConfig(42, QStringLiteral("k_UserID")));
    EXPECT_EQ(hs::userId.get(), 42);
}

TEST(HostAppSetting, OwnFileApartFromTheAppPreferences)
{
    EXPECT_EQ(host::AppSetting::defaultsFilePath(), testenv::testRoot() + "/home/.config/Quorvix/host_defaults.json");
    EXPECT_TRUE(host::AppSetting::setUserIntConfig(41, "n"));
    EXPECT_TRUE(host::AppSetting::addUserIntConfig(1, "n"));
    EXPECT_EQ(host::AppSetting::getUserIntConfig("n"), 42);
    EXPECT_EQ(host::AppSetting::getUserStrConfig("n"), "42"); // integers are kept as decimal text
    EXPECT_EQ(host::AppSetting::getUserIntConfigWithDefault("missing", 7), 7);
    EXPECT_TRUE(host::AppSetting::setUserLongConfig(1LL << 40, "l"));
    EXPECT_EQ(host::AppSetting::getUserLongConfig("l"), 1LL << 40);
    EXPECT_EQ(host::AppSetting::getUserStrConfigWithDefault("missing", "d"), "d");
    host::AppSetting::registerDefaults({{"reg", "r"}});
    EXPECT_EQ(host::AppSetting::getUserStrConfigWithDefault("reg", "d"), "r");
    EXPECT_TRUE(host::AppSetting::setShareIntConfig(5, "s", "group.one"));
    EXPECT_EQ(host::AppSetting::getShareIntConfig("s", "group.one"), 5);
    EXPECT_FALSE(host::AppSetting::setShareIntConfig(5, "s", "../escape"));
    EXPECT_FALSE(QFile::exists(testenv::testRoot() + "/home/.config/Quorvix/preferences.json"));

    // An unreadable file is kept aside, not lost, when the next value is written.
    hosttest::writeFile(host::AppSetting::defaultsFilePath(), "{broken");
    EXPECT_EQ(host::AppSetting::getUserIntConfig("n"), 0);
    EXPECT_TRUE(host::AppSetting::setUserStrConfig("v", "k"));
    EXPECT_EQ(hosttest::readFile(host::AppSetting::defaultsFilePath() + ".corrupt"), "{broken");
    // So is a file nested past the limit that another program wrote.
    const QByteArray deep = "{\"n\": 5, \"x\": " + QByteArray(200, '[') + QByteArray(200, ']') + "}";
    hosttest::writeFile(host::AppSetting::defaultsFilePath(), deep);
    EXPECT_EQ(host::AppSetting::getUserIntConfig("n"), 0);
    EXPECT_TRUE(host::AppSetting::setUserStrConfig("v", "k"));
    EXPECT_EQ(hosttest::readFile(host::AppSetting::defaultsFilePath() + ".corrupt"), deep);
}

// A full disk: the write that does not fit answers false and the file keeps what it held.
TEST(HostAppSetting, AFullDiskLeavesTheDefaultsFileWholeAndAnswersFalse)
{
    ASSERT_TRUE(host::AppSetting::setUserStrConfig("kept", "a"));
    const QString before = hosttest::readFile(host::AppSetting::defaultsFilePath());
    ASSERT_FALSE(before.isEmpty());
    {
        const testenv::FileSizeLimit full(qMax<rlim_t>(rlim_t(before.size()) + 64, 512));
        ASSERT_TRUE(full.ok());
        EXPECT_FALSE(host::AppSetting::setUserStrConfig(QString(4096, QLatin1Char('x')), "long"));
        EXPECT_FALSE(host::AppSetting::setUserDictConfig({{"big", QString(4096, QLatin1Char('y'))}}, "dict"));
    }
    EXPECT_EQ(hosttest::readFile(host::AppSetting::defaultsFilePath()), before);
    EXPECT_EQ(host::AppSetting::getUserStrConfig("a"), "kept");
    EXPECT_FALSE(host::AppSetting::getUserStrConfig("long").isValid());
    EXPECT_TRUE(host::AppSetting::setUserStrConfig("later", "b")) << "writes go through again once there is room";
}

TEST(LegacyRecord, HostWrittenRecordReadsBack)
{
    hosttest::registerPlugin();
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}), QVariant());
    ASSERT_TRUE(UserCoreManager::writeRecord(3, "tok-1", 99, "someone@example.org"));
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(),
              (QVariantMap{{"type", "3"}, {"toke", "tok-1"}, {"email", "someone@example.org"}, {"uid", "0"}, {"success", true}}));
    EXPECT_EQ(UserCoreManager::getUserEmail(), "someone@example.org");
    EXPECT_EQ(hosttest::invoke("updateOldUser", {}).toMap(), emptyRecord());
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(), emptyRecord());
}

TEST(LegacyRecord, MalformedValuesAreReplacedByTheEmptyRecord)
{
    hosttest::registerPlugin();
    const QString sep = "#$#";
    const QStringList fields{"exp", "1", "t", "0", "mail@x.org", "0", "77"};
    for (int count = 4; count <= 7; ++count) {
        storeRecordText(fields.mid(0, count).join(sep));
        EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(), emptyRecord()) << count;
    }
    storeRecordText(QStringList{"old", "1", "t", "0", "mail@x.org", "0", "77", "0"}.join(sep));
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(), emptyRecord());
    host::AppSetting::setUserStrConfig("this is not base64 at all", "k_userinfo5");
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(), emptyRecord());
    // Enciphered under another machine's serial number.
    host::AppSetting::setUserStrConfig(*host::AES256().AES256EncToBase64("another-serial", fields.join(sep) + sep + "0"), "k_userinfo5");
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(), emptyRecord());
    // Eight fields with "exp" first are well formed; the user id is field 6.
    storeRecordText((fields + QStringList{"0"}).join(sep));
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}).toMap(),
              (QVariantMap{{"type", "1"}, {"toke", "t"}, {"email", "mail@x.org"}, {"uid", "77"}, {"success", true}}));
}

TEST(LegacyRecord, ShortOrMissingValueAnswersNull)
{
    hosttest::registerPlugin();
    host::AppSetting::setUserStrConfig("short", "k_userinfo5");
    EXPECT_EQ(hosttest::invoke("getOldUserStatus", {}), QVariant());
    EXPECT_EQ(hosttest::invoke("updateOldUser", {}).toMap(), emptyRecord());
}
