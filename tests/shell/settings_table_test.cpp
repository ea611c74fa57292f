#include "contract/shared_preferences.h"
#include "engine/preferences.h"
#include "utils/endpoints.h"
#include "utils/settings.h"

#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>
#include <type_traits>

// A setting is declared only as a row of QUORVIX_SETTINGS, which also builds all():
// one written beside the list does not build, so none can escape the checks below.
static_assert(!std::is_constructible_v<Setting::Value<bool>, const char *, bool>);
static_assert(!std::is_constructible_v<Setting::Value<QString>, const char *, const char *>);
static_assert(!std::is_constructible_v<Setting::Secret, const char *>);
static_assert(!std::is_constructible_v<Setting::Family<qint64>, const char *, qint64>);
static_assert(!std::is_constructible_v<sharedpreference::Value<qint64>, const char *, qint64>);

namespace {

QString describe(const Setting::Declaration &d) { return d.key + QLatin1Char(' ') + QString::fromLatin1(d.type.name()); }

} // namespace

TEST(SettingTable, EveryKeyIsDeclaredOnceAndNoItemKeyCanMeetAnother)
{
    const QList<Setting::Declaration> all = Setting::all();
    ASSERT_FALSE(all.isEmpty());
    QSet<QString> seen;
    for (const Setting::Declaration &d : all) {
        EXPECT_FALSE(d.key.isEmpty());
        EXPECT_FALSE(seen.contains(d.key)) << "declared twice: " << d.key.toStdString();
        seen.insert(d.key);
    }
    // A per-item key is its prefix and the item: a prefix that begins another key could read it.
    for (const Setting::Declaration &family : all) {
        if (family.kind != Setting::Declaration::Kind::Family)
            continue;
        for (const Setting::Declaration &other : all) {
            if (&other == &family)
                continue;
            EXPECT_FALSE(other.key.startsWith(family.key)) << other.key.toStdString() << " under " << family.key.toStdString();
        }
    }
}

TEST(SettingTable, EveryDefaultHasTheDeclaredTypeAndEveryEndpointExists)
{
    const QStringList endpoints = Endpoints::names();
    for (const Setting::Declaration &d : Setting::all()) {
        EXPECT_EQ(d.defaultValue.metaType(), d.type) << describe(d).toStdString();
        if (d.endpoint) {
            EXPECT_TRUE(endpoints.contains(QString::fromLatin1(d.endpoint))) << describe(d).toStdString() << " names " << d.endpoint;
            EXPECT_FALSE(d.defaultValue.toString().isEmpty()) << describe(d).toStdString();
        }
    }
}

// The keys, kinds and defaults that stored files and the helper share; a rename or a
// changed default here would read other users' files differently.
TEST(SettingTable, SharedKeysKeepTheirSpellingTypeAndDefault)
{
    struct Row {
        Setting::Declaration declared;
        const char *key;
        QVariant defaultValue;
    };
    const auto of = [](const auto &setting) {
        for (const Setting::Declaration &d : Setting::all())
            if (d.key == setting.key())
                return d;
        return Setting::Declaration{};
    };
    const std::vector<Row> rows = {
        {of(Setting::httpPort), "httpPort", QVariant(qint64(2026))},
        {of(Setting::socksPort), "socksPort", QVariant(qint64(1089))},
        {of(Setting::listenHost), "listenHost", QVariant(QStringLiteral("127.0.0.1"))},
        {of(Setting::proxyMode), "proxyMode", QVariant(QStringLiteral("tun"))},
        {of(Setting::usePac), "usePac", QVariant(true)},
        {of(Setting::globalMode), "globalModev3", QVariant(false)},
        {of(Setting::selectedServer), "zorvserver", QVariant(QStringLiteral("1"))},
        {of(Setting::enableSharing), "enableSharing", QVariant(false)},
        {of(Setting::shareHost), "shareHost", QVariant(QString())},
        {of(Setting::sharePort), "sharePort", QVariant(qint64(8088))},
        {of(Setting::requireAuth), "requireAuth", QVariant(false)},
        {of(Setting::shareUser), "shareUser", QVariant(QString())},
        {of(Setting::sharePass), "sharePass", QVariant(QString())},
        {of(Setting::validPort), "valid_port", QVariant(qint64(18083))},
        {of(Setting::directPort), "directPort", QVariant(qint64(21088))},
        {of(Setting::canBackRunning), "canBackRunning", QVariant(qint64(0))},
        {of(Setting::sessionToken), "session_token", QVariant(QStringLiteral("0"))},
        {of(Setting::appLanguage), "app_language", QVariant(QStringLiteral("en_US"))},
        {of(Setting::enabledRules), "kenablerules", QVariant(QString())},
        {of(Setting::hideOnTray), "hide_on_tray", QVariant(true)},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.declared.key, QLatin1String(row.key));
        EXPECT_EQ(row.declared.type, row.defaultValue.metaType()) << row.key;
        EXPECT_EQ(row.declared.defaultValue, row.defaultValue) << row.key;
    }
    EXPECT_EQ(of(Setting::sharePass).kind, Setting::Declaration::Kind::Secret);
}

// The preferences the host reads as well: the app's table holds them under the
// shared key and default, so both ends read one value.
TEST(SettingTable, SharedPreferencesKeepTheirKeyAndDefaultOnBothEnds)
{
    struct Row {
        const sharedpreference::Value<qint64> &shared;
        const Setting::Value<qint64> &app;
        const char *key;
        qint64 defaultValue;
    };
    const Row rows[] = {
        {sharedpreference::webdavMaxUploadBytes, Setting::webdavMaxUploadBytes, "webdavMaxUploadBytes", 4LL << 30},
        {sharedpreference::webdavMinFreeBytes, Setting::webdavMinFreeBytes, "webdavMinFreeBytes", 1LL << 30},
    };
    const QList<Setting::Declaration> all = Setting::all();
    for (const Row &row : rows) {
        EXPECT_EQ(row.shared.key(), QLatin1String(row.key));
        EXPECT_EQ(row.shared.defaultValue(), row.defaultValue) << row.key;
        EXPECT_EQ(row.app.key(), QLatin1String(row.key));
        EXPECT_EQ(row.app.get(), row.defaultValue) << row.key;
        const bool inTable = std::any_of(all.begin(), all.end(), [&](const Setting::Declaration &d) {
            return d.key == QLatin1String(row.key) && d.defaultValue == QVariant(row.defaultValue);
        });
        EXPECT_TRUE(inTable) << row.key;
    }
}

TEST(SettingTable, ValuesReadTheStoreAtEachUseUnderTheirOwnKey)
{
    EXPECT_EQ(Setting::socksPort.get(), 1089);
    EXPECT_EQ(Setting::proxyMode.get(), QStringLiteral("tun"));
    EXPECT_TRUE(Setting::usePac.get());
    EXPECT_DOUBLE_EQ(Setting::gbToEur.get(), 1.15);

    ASSERT_TRUE(Setting::socksPort.set(4000));
    ASSERT_TRUE(Setting::proxyMode.set(QStringLiteral("system")));
    ASSERT_TRUE(Setting::usePac.set(false));
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("socksPort"), 0), 4000);
    EXPECT_EQ(AppSetting::getUserStringConfig(QStringLiteral("proxyMode"), QString()), QStringLiteral("system"));
    EXPECT_FALSE(AppSetting::getUserBoolConfig(QStringLiteral("usePac"), true));

    // Written behind the declaration's back (the remote configuration writes text): seen at once.
    ASSERT_TRUE(AppSetting::setUserStringConfig(QStringLiteral("socksPort"), QStringLiteral("4100")));
    ASSERT_TRUE(engine::Preferences::instance().setDouble(QStringLiteral("gbtoeur"), 0.9));
    EXPECT_EQ(Setting::socksPort.get(), 4100);
    EXPECT_DOUBLE_EQ(Setting::gbToEur.get(), 0.9);

    AppSetting::Batch batch;
    Setting::socksPort.stage(batch, 4200);
    Setting::usePac.stage(batch, true);
    EXPECT_EQ(Setting::socksPort.get(), 4100) << "nothing is stored before the commit";
    ASSERT_TRUE(batch.commit());
    EXPECT_EQ(Setting::socksPort.get(), 4200);
    EXPECT_TRUE(Setting::usePac.get());

    ASSERT_TRUE(Setting::socksPort.remove());
    EXPECT_FALSE(Setting::socksPort.exists());
    EXPECT_EQ(Setting::socksPort.get(), 1089);
}

TEST(SettingTable, SecretsAreStoredEncipheredAndOnlyOldKeysReadClearText)
{
    EXPECT_EQ(Setting::sharePass.get(), QString());
    ASSERT_TRUE(Setting::sharePass.set(QStringLiteral("pa55")));
    ASSERT_TRUE(Setting::lastLoginEmail.set(QStringLiteral("a@b.c")));
    EXPECT_EQ(Setting::sharePass.get(), QStringLiteral("pa55"));
    EXPECT_EQ(Setting::lastLoginEmail.get(), QStringLiteral("a@b.c"));
    EXPECT_NE(AppSetting::getUserStringConfig(QStringLiteral("sharePass"), QString()), QStringLiteral("pa55"));
    EXPECT_NE(AppSetting::getUserStringConfig(QStringLiteral("last_login_email"), QString()), QStringLiteral("a@b.c"));

    // As an older version left them: in the clear.
    ASSERT_TRUE(AppSetting::setUserStringConfig(QStringLiteral("sharePass"), QStringLiteral("old")));
    ASSERT_TRUE(AppSetting::setUserStringConfig(QStringLiteral("last_login_email"), QStringLiteral("old@b.c")));
    EXPECT_EQ(Setting::sharePass.get(), QStringLiteral("old"));
    EXPECT_EQ(Setting::lastLoginEmail.get(), QString());
}

TEST(SettingTable, PerItemValuesKeepOneKeyEach)
{
    EXPECT_EQ(Setting::serverLatency.key(QStringLiteral("12")), QStringLiteral("ksrvms12"));
    EXPECT_EQ(Setting::serverLatency.get(QStringLiteral("12")), 0);
    EXPECT_FALSE(Setting::serverLatency.exists(QStringLiteral("12")));
    ASSERT_TRUE(Setting::serverLatency.set(QStringLiteral("12"), 80));
    ASSERT_TRUE(Setting::serverLatency.set(QStringLiteral("1"), 95));
    EXPECT_EQ(Setting::serverLatency.get(QStringLiteral("12")), 80);
    EXPECT_EQ(Setting::serverLatency.get(QStringLiteral("1")), 95);
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("ksrvms12"), 0), 80);
}
