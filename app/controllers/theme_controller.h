#pragma once
// The app's appearance: light or dark mode and one named colour scheme, restored
// from the preferences at start and switched at run time by the settings page.
#include "engine/observable.h"
#include "engine/registry.h"
#include "engine/theme.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>

class ThemeController : public engine::Service {
    Q_OBJECT
public:
    ThemeController();

    void onInit() override;
    QCoro::Task<> toggleTheme();
    QCoro::Task<> setScheme(QString scheme);

    engine::Observable<bool> isDarkMode{false};
    engine::Observable<QString> currentScheme{QStringLiteral("material")};
    engine::Observable<engine::ThemeMode> themeMode{engine::ThemeMode::light};

    engine::Theme lightTheme() const;
    engine::Theme darkTheme() const;

    // Characters the main font lacks are drawn with the first of these that has them.
    static const QStringList &cjkFallbackFonts();
    // The exact scheme name, or "jungle" for anything else.
    static QString resolveScheme(const QString &name);

    static engine::Theme _patchTheme(engine::Theme theme);
    static std::optional<QFont> _applyFallbackN(const std::optional<QFont> &style);

private:
    QCoro::Task<> _loadThemeSettings();
    void _updateTheme();
};
