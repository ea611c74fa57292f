#include "controllers/theme_controller.h"

#include "utils/settings.h"

ThemeController::ThemeController() = default;

void ThemeController::onInit()
{
    _loadThemeSettings();
}

const QStringList &ThemeController::cjkFallbackFonts()
{
    static const QStringList fonts = {
        QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans CJK JP"),
        QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Serif CJK SC"),
    };
    return fonts;
}

QString ThemeController::resolveScheme(const QString &name)
{
    return engine::ThemeBuilder::hasScheme(name) ? name : Setting::themeScheme.defaultValue();
}

QCoro::Task<> ThemeController::_loadThemeSettings()
{
    isDarkMode.set(Setting::darkMode.get());
    currentScheme.set(resolveScheme(Setting::themeScheme.get()));
    themeMode.set(isDarkMode() ? engine::ThemeMode::dark : engine::ThemeMode::light);
    _updateTheme();
    co_return;
}

QCoro::Task<> ThemeController::toggleTheme()
{
    isDarkMode.set(!isDarkMode());
    themeMode.set(isDarkMode() ? engine::ThemeMode::dark : engine::ThemeMode::light);
    Setting::darkMode.set(isDarkMode());
    _updateTheme();
    co_return;
}

QCoro::Task<> ThemeController::setScheme(QString scheme)
{
    // A name that is no scheme is treated as on load, so what is stored always loads back the same.
    currentScheme.set(resolveScheme(scheme));
    Setting::themeScheme.set(currentScheme());
    _updateTheme();
    co_return;
}

engine::Theme ThemeController::lightTheme() const
{
    return _patchTheme(engine::ThemeBuilder::light(currentScheme()));
}

engine::Theme ThemeController::darkTheme() const
{
    return _patchTheme(engine::ThemeBuilder::dark(currentScheme()));
}

void ThemeController::_updateTheme()
{
    auto &app = engine::AppTheme::instance();
    app.setThemeMode(themeMode());
    app.setTheme(themeMode() == engine::ThemeMode::dark ? darkTheme() : lightTheme());
}

std::optional<QFont> ThemeController::_applyFallbackN(const std::optional<QFont> &style)
{
    if (!style)
        return std::nullopt;
    QFont font = *style;
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    // A generic name such as "Sans Serif" is used by the system only when it stands
    // alone: first in a list it matches nothing, and the next family, a CJK font,
    // would draw every Latin text. So the list starts with the family it stands for.
    families.first() = engine::concreteFontFamily(families.first());
    for (const QString &fallback : cjkFallbackFonts())
        if (!families.contains(fallback))
            families << fallback;
    font.setFamilies(families);
    return font;
}

engine::Theme ThemeController::_patchTheme(engine::Theme theme)
{
    for (auto *styles : {&theme.textTheme, &theme.primaryTextTheme})
        for (auto it = styles->begin(); it != styles->end(); ++it)
            it.value() = *_applyFallbackN(it.value());
    theme.tabLabel = _applyFallbackN(theme.tabLabel);
    theme.tabUnselectedLabel = _applyFallbackN(theme.tabUnselectedLabel);
    theme.tooltipText = _applyFallbackN(theme.tooltipText);
    theme.snackBarContent = _applyFallbackN(theme.snackBarContent);
    // The dialog's styles always exist: taken from the text theme when the theme has none.
    theme.dialogTitle = _applyFallbackN(theme.dialogTitleStyle());
    theme.dialogContent = _applyFallbackN(theme.dialogContentStyle());
    theme.navigationBarLabel = _applyFallbackN(theme.navigationBarLabel);
    theme.navigationRailSelectedLabel = _applyFallbackN(theme.navigationRailSelectedLabel);
    theme.navigationRailUnselectedLabel = _applyFallbackN(theme.navigationRailUnselectedLabel);
    theme.bottomNavigationSelectedLabel = _applyFallbackN(theme.bottomNavigationSelectedLabel);
    theme.bottomNavigationUnselectedLabel = _applyFallbackN(theme.bottomNavigationUnselectedLabel);
    return theme;
}
