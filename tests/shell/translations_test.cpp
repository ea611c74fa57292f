#include "controllers/translation_controller.h"
#include "support/test_env.h"
#include "engine/asset_bundle.h"
#include "engine/translations.h"
#include "utils/appsetting.h"

#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const QStringList kLocales = {"en_US", "zh_CN", "zh_TW", "de_DE", "ja_JP", "es_ES", "fr_FR", "pt_BR", "it_IT", "ko_KR"};

engine::TranslationTable loadTable(const QString &code)
{
    const auto bytes = engine::AssetBundle::load("assets/locales/" + code + ".json");
    if (!bytes)
        return {};
    engine::TranslationTable table;
    TranslationController::_flattenMap(QString(), QJsonDocument::fromJson(*bytes).object(), table);
    return table;
}

QStringList placeholders(const QString &text)
{
    static const QRegularExpression re(R"(\{[A-Za-z_][A-Za-z0-9_]*\}|(?<![A-Za-z0-9_.])@[A-Za-z_][A-Za-z0-9_]*|(?<![A-Za-z0-9_.])@\d|%s|%\d\$s)");
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

QString initWithDeviceLocale(const QLocale &locale)
{
    QLocale::setDefault(locale);
    TranslationController controller;
    testenv::await(controller.initTranslations());
    QLocale::setDefault(QLocale::c());
    return controller.currentLocale.value();
}

} // namespace

TEST(LocaleTables, EveryTableHasExactlyTheEnglishKeysAndPlaceholders)
{
    const engine::TranslationTable english = loadTable("en_US");
    ASSERT_FALSE(english.isEmpty());
    for (const QString &code : kLocales) {
        const engine::TranslationTable table = loadTable(code);
        ASSERT_FALSE(table.isEmpty()) << code.toStdString();
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            ASSERT_TRUE(table.contains(it.key())) << code.toStdString() << " lacks " << it.key().toStdString();
            EXPECT_EQ(placeholders(table.value(it.key())), placeholders(it.value()))
                << code.toStdString() << ": " << it.key().toStdString();
            EXPECT_FALSE(table.value(it.key()).trimmed().isEmpty()) << code.toStdString() << ": " << it.key().toStdString();
        }
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            EXPECT_TRUE(english.contains(it.key())) << code.toStdString() << " has extra " << it.key().toStdString();
    }
}

// A stored or device code names an asset file: only "ll_CC" or "lll_CC" pass.
TEST(TranslationController, OnlyLanguageAndCountryCodesAreLocaleCodes)
{
    for (const char *valid : {"en_US", "zh_CN", "fil_PH"})
        EXPECT_TRUE(TranslationController::isValidLocaleCode(QString::fromLatin1(valid))) << valid;
    for (const char *invalid : {"", "en", "e_US", "engl_US", "en-US", "en_us", "EN_US", "en_USA", "en_U", "en_US\n",
                                "\nen_US", "en__US", "_enUS", "../x_YZ", "en_US_", "\u00e9n_US"})
        EXPECT_FALSE(TranslationController::isValidLocaleCode(QString::fromUtf8(invalid))) << invalid;
}

TEST(TranslationController, FlattensNestedObjects)
{
    engine::TranslationTable table;
    TranslationController::_flattenMap(QString(), QJsonDocument::fromJson(R"({"a": {"b": "x", "c": 2, "d": null, "e": true}, "f": "y"})").object(), table);
    EXPECT_EQ(table.value("a.b"), "x");
    EXPECT_EQ(table.value("a.c"), "2");
    EXPECT_EQ(table.value("a.e"), "true");
    EXPECT_EQ(table.value("f"), "y");
    EXPECT_FALSE(table.contains("a.d"));
    EXPECT_EQ(table.size(), 4);
}

TEST(TranslationController, FirstStartTakesTheDeviceLocaleWhenItHasATable)
{
    EXPECT_EQ(initWithDeviceLocale(QLocale(QLocale::German, QLocale::Germany)), "de_DE");
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "de_DE");
    EXPECT_EQ(engine::Translations::localeCode(), "de_DE");
}

TEST(TranslationController, FirstStartFallsBackToEnglish)
{
    EXPECT_EQ(initWithDeviceLocale(QLocale(QLocale::English, QLocale::UnitedKingdom)), "en_US");
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "en_US");
}

TEST(TranslationController, StoredCodeWithoutTableKeepsTheCodeAndReadsEnglish)
{
    for (const QString &stored : {QStringLiteral("sv_SE"), QStringLiteral("../../etc/passwd_XX")}) {
        AppSetting::setUserStringConfig("app_language", stored);
        TranslationController controller;
        testenv::await(controller.initTranslations());
        EXPECT_EQ(controller.currentLocale.value(), stored);
        EXPECT_FALSE(controller.translations.contains(stored));
        EXPECT_TRUE(controller.translations.contains("en_US"));
    }
    AppSetting::setUserStringConfig("app_language", "sv_SE");
    TranslationController controller;
    testenv::await(controller.initTranslations());
    engine::Translations::clearTables();
    engine::Translations::addTables(controller.translations);
    EXPECT_EQ(engine::tr("home_page.title"), loadTable("en_US").value("home_page.title"));
}

// The table read ahead serves the start only for the locale it was read for: a
// language changed in between reads the asset.
TEST(TranslationController, APreloadedTableServesOnlyTheStartItWasReadFor)
{
    AppSetting::setUserStringConfig("app_language", "de_DE");
    TranslationController::preloadStartTable();
    AppSetting::setUserStringConfig("app_language", "ja_JP");
    TranslationController changed;
    testenv::await(changed.initTranslations());
    EXPECT_EQ(changed.translations.keys(), QStringList{"ja_JP"});
    EXPECT_EQ(changed.translations.value("ja_JP"), loadTable("ja_JP"));

    AppSetting::setUserStringConfig("app_language", "de_DE");
    TranslationController::preloadStartTable();
    TranslationController started;
    testenv::await(started.initTranslations());
    EXPECT_EQ(started.currentLocale.value(), "de_DE");
    EXPECT_EQ(started.translations.value("de_DE"), loadTable("de_DE"));
}

TEST(TranslationController, ChangeLocaleKeepsOnlyTheNewTable)
{
    AppSetting::setUserStringConfig("app_language", "de_DE");
    TranslationController controller;
    testenv::await(controller.initTranslations());
    testenv::await(controller.changeLocale("fr_FR"));
    EXPECT_EQ(controller.currentLocale.value(), "fr_FR");
    EXPECT_EQ(controller.translations.keys(), QStringList{"fr_FR"});
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "fr_FR");
    EXPECT_EQ(engine::Translations::tables().keys(), QStringList{"fr_FR"});
    EXPECT_EQ(engine::tr("home_page.starting"), loadTable("fr_FR").value("home_page.starting"));

    testenv::await(controller.changeLocale("fr_FR"));
    EXPECT_EQ(controller.translations.keys(), QStringList{"fr_FR"});

    testenv::await(controller.changeLocale("xx_XX")); // no table: nothing changes
    EXPECT_EQ(controller.currentLocale.value(), "fr_FR");
    EXPECT_EQ(AppSetting::getUserStringConfig("app_language", ""), "fr_FR");
}
