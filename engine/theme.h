#pragma once
// The theme builder and the app's current theme. A theme is derived from one of
// the named colour schemes, in light or dark; applying it sets the application
// palette and font and restyles every open widget.
#include "engine/export.h"
#include <QColor>
#include <QFont>
#include <QMap>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

enum class ThemeMode { light, dark };

struct Theme {
    QString scheme;
    ThemeMode mode = ThemeMode::light;

    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor inverseSurface, onInverseSurface;
    QColor outline;
    QColor error, onError;

    // Text styles by role: "displayLarge" ... "labelSmall".
    QMap<QString, QFont> textTheme;
    QMap<QString, QFont> primaryTextTheme;
    // Component styles; absent means the component uses its own default.
    std::optional<QFont> tabLabel, tabUnselectedLabel;
    std::optional<QFont> tooltipText;
    std::optional<QFont> snackBarContent;
    std::optional<QFont> dialogTitle, dialogContent;
    std::optional<QFont> navigationBarLabel;
    std::optional<QFont> navigationRailSelectedLabel, navigationRailUnselectedLabel;
    std::optional<QFont> bottomNavigationSelectedLabel, bottomNavigationUnselectedLabel;

    QFont textStyle(const QString &role) const { return textTheme.value(role); }
    QFont dialogTitleStyle() const { return dialogTitle.value_or(textStyle(QStringLiteral("titleLarge"))); }
    QFont dialogContentStyle() const { return dialogContent.value_or(textStyle(QStringLiteral("bodyMedium"))); }
    QPalette palette() const;
    // A box "in" a colour (a light blue tips box, a light orange warning): the
    // colour's pale tint in the light theme, a dim tint of the surface in the
    // dark one, so that the theme's text colour reads on it in both.
    QColor tint(const QColor &hue) const;
};

// The font at factor times its size, whether the size is in points or in pixels (the
// theme's text styles are in pixels, so their point size reads -1).
QFont scaledFont(QFont font, double factor);

// The family the system draws the name with: a generic name such as "Sans Serif"
// (which a list of families cannot use) gives the family it stands for, an
// installed family itself. Asks the font configuration, not Qt's font database,
// so it needs neither the database nor a loaded font.
QString concreteFontFamily(const QString &family);

// Near-black or white, whichever reads better on background.
QColor readableTextColour(const QColor &background);

// a and b mixed: t of b in a.
QColor blend(const QColor &a, const QColor &b, double t);

// The contrast ratio of two colours as WCAG defines it, from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// ink when it reads at least minimum:1 on ground, else the nearest shade of it
// that does (darker on a light ground, lighter on a dark one; hue and
// saturation kept): a colour a screen names, such as grey or green, stays that
// colour and stays readable in both themes.
QColor legibleOn(const QColor &ink, const QColor &ground, double minimum = 4.5);

class ThemeBuilder {
public:
    // The 68 named colour schemes, in the builder's order.
    static const QStringList &schemeNames();
    static bool hasScheme(const QString &name); // exact, case-sensitive
    static Theme light(const QString &scheme);
    static Theme dark(const QString &scheme);
    static Theme build(const QString &scheme, ThemeMode mode);
    static const QStringList &textRoles();
};

// The app's theme mode and theme, as the reactive state layer hands them to screens.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static AppTheme &instance();

    ThemeMode themeMode() const { return m_mode; }
    void setThemeMode(ThemeMode mode) { m_mode = mode; }
    const Theme &theme() const { return m_theme; }
    // Applies the theme to the application and every open widget.
    void setTheme(const Theme &theme);

    static const Theme &current() { return instance().theme(); }

Q_SIGNALS:
    void themeChanged();

private:
    AppTheme();
    ThemeMode m_mode = ThemeMode::light;
    Theme m_theme;
};

} // namespace engine

QUORVIX_ENGINE_API_END
