#include "controllers/theme_controller.h"
#include "engine/registry.h"
#include "engine/theme.h"
#include "utils/appsetting.h"

#include <QCoro/QCoroTask>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using engine::ThemeMode;

ThemeController *startController()
{
    return engine::Registry::instance().put(std::make_unique<ThemeController>());
}

TEST(ThemeController, BeforeLoadingItHoldsItsCreationValues)
{
    ThemeController controller;
    EXPECT_FALSE(controller.isDarkMode());
    EXPECT_EQ(controller.currentScheme(), QStringLiteral("material"));
    EXPECT_EQ(controller.themeMode(), ThemeMode::light);
}

TEST(ThemeController, NoStoredSettingsGiveLightJungle)
{
    ThemeController *controller = startController();
    EXPECT_FALSE(controller->isDarkMode());
    EXPECT_EQ(controller->currentScheme(), QStringLiteral("jungle"));
    EXPECT_EQ(controller->themeMode(), ThemeMode::light);
    EXPECT_EQ(engine::AppTheme::current().scheme, QStringLiteral("jungle"));
    EXPECT_EQ(engine::AppTheme::instance().themeMode(), ThemeMode::light);
    EXPECT_EQ(engine::find<ThemeController>(), controller);
}

TEST(ThemeController, StoredSchemeNamesMatchExactlyOrGiveJungle)
{
    struct Case {
        const char *stored;
        const char *expected;
    };
    for (const Case c : {Case{"sakura", "sakura"}, Case{"juniperTeal", "juniperTeal"}, Case{"shadZinc", "shadZinc"},
                         Case{"Jungle", "jungle"}, Case{"SAKURA", "jungle"}, Case{"sakura ", "jungle"},
                         Case{"", "jungle"}, Case{"no-such-scheme", "jungle"}}) {
        AppSetting::setUserStringConfig("theme_scheme", QString::fromUtf8(c.stored));
        ThemeController *controller = startController();
        EXPECT_EQ(controller->currentScheme(), QString::fromUtf8(c.expected)) << c.stored;
        EXPECT_EQ(engine::AppTheme::current().scheme, QString::fromUtf8(c.expected)) << c.stored;
    }
}

TEST(ThemeController, StoredDarkModeIsRestored)
{
    AppSetting::setUserBoolConfig("dark_mode", true);
    ThemeController *controller = startController();
    EXPECT_TRUE(controller->isDarkMode());
    EXPECT_EQ(controller->themeMode(), ThemeMode::dark);
    EXPECT_EQ(engine::AppTheme::current().mode, ThemeMode::dark);
}

TEST(ThemeController, TwoTogglesEndWhereTheyStartedAndStoreIt)
{
    ThemeController *controller = startController();
    QCoro::waitFor(controller->toggleTheme());
    EXPECT_TRUE(controller->isDarkMode());
    EXPECT_EQ(controller->themeMode(), ThemeMode::dark);
    EXPECT_TRUE(AppSetting::getUserBoolConfig("dark_mode", false));
    EXPECT_EQ(engine::AppTheme::current().mode, ThemeMode::dark);

    QCoro::waitFor(controller->toggleTheme());
    EXPECT_FALSE(controller->isDarkMode());
    EXPECT_EQ(controller->themeMode(), ThemeMode::light);
    EXPECT_TRUE(AppSetting::isConfigExist("dark_mode"));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("dark_mode", true));
    EXPECT_EQ(engine::AppTheme::current().mode, ThemeMode::light);
}

TEST(ThemeController, ObservablesChangeBeforeTheCallReturns)
{
    ThemeController *controller = startController();
    int darkChanges = 0;
    QObject context;
    controller->isDarkMode.listen(&context, [&](const bool &) { ++darkChanges; });
    auto task = controller->toggleTheme();
    EXPECT_EQ(darkChanges, 1);
    QCoro::waitFor(task);
}

TEST(ThemeController, ASchemeChangeRestylesAnOpenWidget)
{
    ThemeController *controller = startController();
    QLabel label("Quorvix 加速");
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    EXPECT_EQ(label.palette().color(QPalette::Highlight), engine::ThemeBuilder::light("jungle").primary);

    QCoro::waitFor(controller->setScheme("sakura"));
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", ""), QStringLiteral("sakura"));
    EXPECT_EQ(label.palette().color(QPalette::Highlight), engine::ThemeBuilder::light("sakura").primary);
    const QColor lightWindow = label.palette().color(QPalette::Window);

    QCoro::waitFor(controller->toggleTheme());
    EXPECT_EQ(label.palette().color(QPalette::Highlight), engine::ThemeBuilder::dark("sakura").primary);
    EXPECT_NE(label.palette().color(QPalette::Window), lightWindow);
    EXPECT_TRUE(label.font().families().contains("Noto Sans CJK SC"));
}

TEST(ThemeController, SettingAnUnknownSchemeStoresJungle)
{
    ThemeController *controller = startController();
    QCoro::waitFor(controller->setScheme("Sakura"));
    EXPECT_EQ(controller->currentScheme(), QStringLiteral("jungle"));
    EXPECT_EQ(AppSetting::getUserStringConfig("theme_scheme", ""), QStringLiteral("jungle"));
}

TEST(ThemeController, PatchedThemesCarryTheCjkFallbackEverywhere)
{
    const QStringList fallback = {"Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK JP", "Noto Sans CJK KR",
                                  "Noto Serif CJK SC"};
    ASSERT_EQ(ThemeController::cjkFallbackFonts(), fallback);
    const auto endsWithFallback = [&](const QFont &f) {
        const QStringList families = f.families();
        return families.size() > fallback.size() && families.mid(families.size() - fallback.size()) == fallback;
    };

    engine::Theme raw = engine::ThemeBuilder::light("blue");
    raw.tooltipText = QFont("Sans");
    ASSERT_FALSE(raw.dialogTitle.has_value());
    const engine::Theme patched = ThemeController::_patchTheme(raw);
    for (const QString &role : engine::ThemeBuilder::textRoles()) {
        EXPECT_TRUE(endsWithFallback(patched.textTheme.value(role))) << role.toStdString();
        EXPECT_TRUE(endsWithFallback(patched.primaryTextTheme.value(role))) << role.toStdString();
        // Nothing but the families changes.
        EXPECT_EQ(patched.textTheme.value(role).pixelSize(), raw.textTheme.value(role).pixelSize());
    }
    EXPECT_TRUE(endsWithFallback(*patched.tooltipText));
    // A generic name first in the list would match nothing and hand Latin text to
    // the CJK font: it is replaced by the family it stands for.
    EXPECT_EQ(patched.tooltipText->families().first(), QFontInfo(QFont("Sans")).family());
    EXPECT_TRUE(QFontDatabase::hasFamily(patched.tooltipText->families().first()));
    EXPECT_NE(QFontInfo(*patched.tooltipText).family(), "Noto Sans CJK SC");
    // A dialog theme without its own title style still gets one with the fallback list.
    ASSERT_TRUE(patched.dialogTitle.has_value());
    EXPECT_TRUE(endsWithFallback(*patched.dialogTitle));
    EXPECT_EQ(patched.dialogTitle->pixelSize(), raw.textStyle("titleLarge").pixelSize());
    EXPECT_TRUE(endsWithFallback(*patched.dialogContent));
    // Absent component styles stay absent.
    EXPECT_FALSE(patched.snackBarContent.has_value());
    EXPECT_FALSE(patched.tabLabel.has_value());
    EXPECT_FALSE(patched.navigationRailSelectedLabel.has_value());
    EXPECT_FALSE(patched.bottomNavigationUnselectedLabel.has_value());
    EXPECT_EQ(patched.primary, raw.primary);
    // Patching twice adds nothing.
    EXPECT_EQ(ThemeController::_patchTheme(patched).textTheme.value("bodyMedium").families(),
              patched.textTheme.value("bodyMedium").families());
}

TEST(ThemeBuilder, SixtyEightNamedSchemesInOrder)
{
    const QStringList &names = engine::ThemeBuilder::schemeNames();
    ASSERT_EQ(names.size(), 68);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 68);
    EXPECT_EQ(names.first(), QStringLiteral("material"));
    EXPECT_EQ(names.last(), QStringLiteral("custom"));
    const int blumine = names.indexOf("blumineBlue");
    EXPECT_EQ(names.indexOf("materialBaseline"), blumine + 2);
    EXPECT_EQ(names.indexOf("jungle"), 15);
    EXPECT_EQ(names.indexOf("shadZinc"), 66);
    for (const QString &name : names) {
        const engine::Theme light = engine::ThemeBuilder::light(name);
        const engine::Theme dark = engine::ThemeBuilder::dark(name);
        EXPECT_EQ(light.scheme, name);
        EXPECT_NE(light.surface, dark.surface) << name.toStdString();
        EXPECT_NE(light.error, dark.error) << name.toStdString();
    }
    EXPECT_NE(engine::ThemeBuilder::light("red").primary, engine::ThemeBuilder::light("green").primary);
}

// The theme's text styles are sized in pixels: scaling must keep a positive size
// in whichever unit the font uses, or Qt ignores it and the heading stays small.
TEST(ThemeBuilder, ScaledFontKeepsTheFontsUnit)
{
    const QFont themed = engine::ThemeBuilder::light("jungle").textStyle("bodyMedium");
    ASSERT_EQ(themed.pixelSize(), 14);
    EXPECT_EQ(engine::scaledFont(themed, 1.3).pixelSize(), 18);
    EXPECT_EQ(engine::scaledFont(themed, 0.01).pixelSize(), 1);

    QFont points;
    points.setPointSizeF(10);
    const QFont bigger = engine::scaledFont(points, 1.5);
    EXPECT_DOUBLE_EQ(bigger.pointSizeF(), 15);
    EXPECT_EQ(bigger.pixelSize(), -1);
}

TEST(ThemeBuilder, ConcreteFontFamilyKeepsInstalledFamiliesAndResolvesGenericNames)
{
    EXPECT_EQ(engine::concreteFontFamily("DejaVu Sans"), "DejaVu Sans");
    for (const char *generic : {"Sans Serif", "sans-serif", "Monospace"}) {
        const QString family = engine::concreteFontFamily(generic);
        EXPECT_TRUE(QFontDatabase::hasFamily(family)) << generic << " gave " << family.toStdString();
        EXPECT_EQ(family, QFontInfo(QFont(generic)).family()) << generic;
    }
    EXPECT_EQ(engine::concreteFontFamily(QString()), QString());
}

} // namespace
