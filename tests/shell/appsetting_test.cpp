#include "engine/device_info.h"
#include "engine/preferences.h"
#include "utils/appsetting.h"

#include <QFile>
#include <QIODevice>
#include <gtest/gtest.h>
#include <cmath>

using Json = engine::Preferences::Json;

namespace {

void store(const char *key, const Json &value)
{
    auto &prefs = engine::Preferences::instance();
    if (value.is_string())
        prefs.setString(key, QString::fromStdString(value.get<std::string>()));
    else if (value.is_boolean())
        prefs.setBool(key, value.get<bool>());
    else if (value.is_number_integer())
        prefs.setInt(key, value.get<qint64>());
    else if (value.is_number_float())
        prefs.setDouble(key, value.get<double>());
}

struct Row {
    Json stored;
    QString asString;
    qint64 asInt;   // with the default -7
    bool asBool;    // with the default false
    double asDouble; // with the default -1.25
};

} // namespace

TEST(AppSetting, TypedGettersFollowTheConversionTable)
{
    const double nan = std::nan("");
    const std::vector<Row> rows = {
        {"3000", "3000", 3000, false, 3000.0},
        {" 42 ", " 42 ", 42, false, 42.0},
        {"-12", "-12", -12, false, -12.0},
        {"+5", "+5", 5, false, 5.0},
        {"0x1F", "0x1F", 31, false, -1.25},
        {"30a0", "30a0", -7, false, -1.25},
        {"2.9", "2.9", -7, false, 2.9},
        {"", "", -7, false, -1.25},
        {"TRUE", "TRUE", -7, true, -1.25},
        {"true", "true", -7, true, -1.25},
        {" true", " true", -7, false, -1.25},
        {"1", "1", 1, false, 1.0},
        {"yes", "yes", -7, false, -1.25},
        {Json(12), "12", 12, true, 12.0},
        {Json(0), "0", 0, false, 0.0},
        {Json(true), "true", -7, true, -1.25},
        {Json(false), "false", -7, false, -1.25},
        {Json(1.5), "1.5", 1, false, 1.5},
        {Json(2.0), "2.0", 2, false, 2.0},
        {Json(2.9), "2.9", 2, false, 2.9},
        {Json(-2.9), "-2.9", -2, false, -2.9},
        {Json(nan), "", -7, false, nan},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        const QString key = QStringLiteral("k%1").arg(i);
        store(key.toUtf8().constData(), row.stored);
        const std::string what = row.stored.dump();
        if (!row.asString.isEmpty() || row.stored.is_string())
            EXPECT_EQ(AppSetting::getUserStringConfig(key, "dflt"), row.asString) << what;
        EXPECT_EQ(AppSetting::getUserIntConfig(key, -7), row.asInt) << what;
        EXPECT_EQ(AppSetting::getUserBoolConfig(key, false), row.asBool) << what;
        const double d = AppSetting::getUserDoubleConfig(key, -1.25);
        if (std::isnan(row.asDouble))
            EXPECT_TRUE(std::isnan(d)) << what;
        else
            EXPECT_DOUBLE_EQ(d, row.asDouble) << what;
    }
    // Missing keys give the defaults; a boolean default survives a missing key.
    EXPECT_EQ(AppSetting::getUserStringConfig("missing", "dflt"), "dflt");
    EXPECT_EQ(AppSetting::getUserIntConfig("missing", 2026), 2026);
    EXPECT_TRUE(AppSetting::getUserBoolConfig("missing", true));
    EXPECT_DOUBLE_EQ(AppSetting::getUserDoubleConfig("gbtoeur", 1.15), 1.15);
}

TEST(AppSetting, SettersReplaceTheKindAndExistenceIgnoresIt)
{
    EXPECT_FALSE(AppSetting::isConfigExist("httpPort"));
    EXPECT_TRUE(AppSetting::setUserStringConfig("httpPort", "3000"));
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 2026), 3000);
    EXPECT_TRUE(AppSetting::setUserIntConfig("httpPort", 4000));
    EXPECT_EQ(AppSetting::getUserStringConfig("httpPort", ""), "4000");
    EXPECT_TRUE(AppSetting::setUserBoolConfig("httpPort", false));
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 2026), 2026);
    EXPECT_TRUE(AppSetting::isConfigExist("httpPort"));
    EXPECT_TRUE(AppSetting::removeUserConfig("httpPort"));
    EXPECT_FALSE(AppSetting::isConfigExist("httpPort"));
}

TEST(AppSetting, EncipheredTextsRoundTripUnderTheDeviceIdOnly)
{
    engine::DeviceInfo::setSystemGuidOverride(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    ASSERT_TRUE(AppSetting::setUserEncStringConfig("sharePass", QString::fromUtf8("pässwörd 密码")));
    EXPECT_NE(AppSetting::getUserStringConfig("sharePass", ""), QString::fromUtf8("pässwörd 密码"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), QString::fromUtf8("pässwörd 密码"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("absent"), "");

    AppSetting::setUserStringConfig("plain", "not enciphered");
    EXPECT_EQ(AppSetting::getUserEncStringConfig("plain"), "");

    // Another device id (a cache moved to another machine) cannot read it.
    const QString cipher = AppSetting::getUserStringConfig("sharePass", "");
    AppSetting::setUserStringConfig("_sys_cfg_meta2", "");
    AppSetting::removeUserConfig("_sys_cfg_meta2");
    engine::DeviceInfo::setSystemGuidOverride(QStringLiteral("99999999-2222-3333-4444-555555555555"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), "");
    engine::DeviceInfo::setSystemGuidOverride(std::nullopt);
}

TEST(AppSetting, CorruptedStoreIsClearedOnceAndReadableStoreIsKept)
{
    AppSetting::setUserStringConfig("keep", "me");
    EXPECT_FALSE(AppSetting::checkAndResetIfCorrupted());
    EXPECT_EQ(AppSetting::getUserStringConfig("keep", ""), "me");

    QFile f(engine::Preferences::instance().filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{ this is not json");
    f.close();
    EXPECT_TRUE(AppSetting::checkAndResetIfCorrupted());
    EXPECT_EQ(AppSetting::getUserStringConfig("keep", "default"), "default");
    EXPECT_EQ(AppSetting::getUserIntConfig("httpPort", 2026), 2026);
    EXPECT_FALSE(AppSetting::checkAndResetIfCorrupted());
    EXPECT_TRUE(AppSetting::setUserStringConfig("after", "ok"));
}
