#include "engine/theme.h"

#include "engine/app_style.h"
#include "engine/instance_reset.h"

#include <QToolTip>

#include <QApplication>
#include <QHash>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>

#include <fontconfig/fontconfig.h>

namespace engine {

namespace {

struct SchemeSeed {
    const char *name;
    const char *primary;
    const char *secondary;
};

// Primary and secondary key colours; every other colour is derived from them.
constexpr std::array<SchemeSeed, 68> kSchemes = {{
    {"material", "#6200EE", "#03DAC6"},       {"materialHc", "#0000BA", "#66FFF9"},
    {"blue", "#1565C0", "#0277BD"},           {"indigo", "#303F9F", "#3F51B5"},
    {"hippieBlue", "#4C8EA5", "#7FA9B8"},     {"aquaBlue", "#35A0CB", "#6FC4E6"},
    {"brandBlue", "#1145A4", "#B61D1D"},      {"deepBlue", "#223A5E", "#144955"},
    {"sakura", "#C6788C", "#EAA5B5"},         {"mandyRed", "#CD5758", "#57C8D3"},
    {"red", "#C62828", "#1565C0"},            {"redWine", "#9B1B30", "#A6464B"},
    {"purpleBrown", "#451321", "#6B4A55"},    {"green", "#2E7D32", "#00796B"},
    {"money", "#264E36", "#4F7A5A"},          {"jungle", "#004E24", "#4A7C3F"},
    {"greyLaw", "#37474F", "#90A4AE"},        {"wasabi", "#738625", "#5B6F1A"},
    {"gold", "#B86914", "#D58A2A"},           {"mango", "#C78D20", "#C05E25"},
    {"amber", "#E65100", "#FFA000"},          {"vesuviusBurn", "#A7510A", "#035852"},
    {"deepPurple", "#3D0A91", "#6A1B9A"},     {"ebonyClay", "#202541", "#4E597D"},
    {"barossa", "#5E1133", "#8B4C69"},        {"shark", "#1D2228", "#4C555E"},
    {"bigStone", "#1A2C42", "#3D5A80"},       {"damask", "#C96646", "#D5A13A"},
    {"bahamaBlue", "#095D9E", "#1F8A70"},     {"mallardGreen", "#2D4421", "#6E8B3D"},
    {"espresso", "#452F2B", "#8C6E63"},       {"outerSpace", "#1F2E35", "#4E6B77"},
    {"blueWhale", "#023047", "#219EBC"},      {"sanJuanBlue", "#375778", "#F2994A"},
    {"rosewood", "#5C000E", "#9C6A57"},       {"blumineBlue", "#19547B", "#2C8AA3"},
    {"juniperTeal", "#356B6B", "#7A9E7E"},    {"materialBaseline", "#6750A4", "#625B71"},
    {"verdunHemlock", "#616247", "#8A8B63"},  {"dellGenoa", "#386000", "#15786A"},
    {"redM3", "#B3261E", "#775652"},          {"pinkM3", "#B4236D", "#74565F"},
    {"purpleM3", "#8E24AA", "#6B5778"},       {"indigoM3", "#3F51B5", "#5B5D72"},
    {"blueM3", "#1565C0", "#535F70"},         {"cyanM3", "#00838F", "#4A6267"},
    {"tealM3", "#00796B", "#4A635F"},         {"greenM3", "#2E7D32", "#52634F"},
    {"limeM3", "#7C8B1B", "#5D6146"},         {"yellowM3", "#A08600", "#665E40"},
    {"orangeM3", "#E65100", "#765848"},       {"deepOrangeM3", "#D84315", "#77574D"},
    {"blackWhite", "#000000", "#4D4D4D"},     {"greys", "#5F5F5F", "#8E8E8E"},
    {"sepia", "#704214", "#A0785A"},          {"shadBlue", "#2563EB", "#64748B"},
    {"shadGray", "#111827", "#6B7280"},       {"shadGreen", "#16A34A", "#64748B"},
    {"shadNeutral", "#171717", "#737373"},    {"shadOrange", "#EA580C", "#78716C"},
    {"shadRed", "#DC2626", "#78716C"},        {"shadRose", "#E11D48", "#78716C"},
    {"shadSlate", "#0F172A", "#64748B"},      {"shadStone", "#1C1917", "#78716C"},
    {"shadViolet", "#7C3AED", "#6B7280"},     {"shadYellow", "#FACC15", "#78716C"},
    {"shadZinc", "#18181B", "#71717A"},       {"custom", "#6750A4", "#958DA5"},
}};

const SchemeSeed *findSeed(const QString &name)
{
    for (const SchemeSeed &s : kSchemes)
        if (name == QLatin1String(s.name))
            return &s;
    return nullptr;
}

// Dark themes use a light tint of the key colour so it stays legible on dark surfaces.
QColor darkVariant(const QColor &key)
{
    QColor c = key.toHsl();
    const float lightness = std::max(c.lightnessF(), 0.72f);
    return QColor::fromHslF(c.hslHueF() < 0 ? 0 : c.hslHueF(), std::min(c.hslSaturationF(), 0.8f), lightness);
}

struct RoleSpec {
    const char *role;
    int pixelSize;
    QFont::Weight weight;
};

constexpr std::array<RoleSpec, 15> kRoles = {{
    {"displayLarge", 57, QFont::Normal}, {"displayMedium", 45, QFont::Normal}, {"displaySmall", 36, QFont::Normal},
    {"headlineLarge", 32, QFont::Normal}, {"headlineMedium", 28, QFont::Normal}, {"headlineSmall", 24, QFont::Normal},
    {"titleLarge", 22, QFont::Normal}, {"titleMedium", 16, QFont::Medium}, {"titleSmall", 14, QFont::Medium},
    {"bodyLarge", 16, QFont::Normal}, {"bodyMedium", 14, QFont::Normal}, {"bodySmall", 12, QFont::Normal},
    {"labelLarge", 14, QFont::Medium}, {"labelMedium", 12, QFont::Medium}, {"labelSmall", 11, QFont::Medium},
}};

QMap<QString, QFont> buildTextTheme()
{
    QMap<QString, QFont> styles;
    const QFont base = QApplication::font();
    for (const RoleSpec &r : kRoles) {
        QFont f = base;
        f.setPixelSize(r.pixelSize);
        f.setWeight(r.weight);
        styles.insert(QString::fromLatin1(r.role), f);
    }
    return styles;
}

} // namespace

QFont scaledFont(QFont font, double factor)
{
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * factor))));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

namespace {

QString matchFontFamily(const QString &family)
{
    QString answer = family;
    if (FcPattern *pattern = FcPatternCreate()) {
        const QByteArray name = family.toUtf8();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern *match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8 *matched = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched)
                answer = QString::fromUtf8(reinterpret_cast<const char *>(matched));
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    return answer;
}

} // namespace

QString concreteFontFamily(const QString &family)
{
    if (family.isEmpty())
        return family;
    static QHash<QString, QString> resolved;
    if (const auto it = resolved.constFind(family); it != resolved.constEnd())
        return *it;
    const QString answer = matchFontFamily(family);
    resolved.insert(family, answer);
    return answer;
}

QColor readableTextColour(const QColor &background)
{
    const double luminance = 0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    return luminance > 0.55 ? QColor(0x1C, 0x1B, 0x1F) : QColor(Qt::white);
}

QColor blend(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

namespace {

double relativeLuminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor legibleOn(const QColor &ink, const QColor &ground, double minimum)
{
    // A little past the minimum: the ground as painted is rounded and blended.
    const double wanted = minimum + 0.1;
    if (!ink.isValid() || !ground.isValid() || contrastRatio(ink, ground) >= wanted)
        return ink;
    // Above this luminance black stands out more than white.
    const bool darken = relativeLuminance(ground) > 0.179;
    const QColor hsl = ink.toHsl();
    const float hue = std::max(0.0f, hsl.hslHueF());
    for (float lightness = hsl.lightnessF(); lightness >= 0.0f && lightness <= 1.0f; lightness += darken ? -0.01f : 0.01f) {
        const QColor shade = QColor::fromHslF(hue, hsl.hslSaturationF(), lightness).toRgb();
        if (contrastRatio(shade, ground) >= wanted)
            return shade;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

const QStringList &ThemeBuilder::schemeNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const SchemeSeed &s : kSchemes)
            list << QString::fromLatin1(s.name);
        return list;
    }();
    return names;
}

const QStringList &ThemeBuilder::textRoles()
{
    static const QStringList roles = [] {
        QStringList list;
        for (const RoleSpec &r : kRoles)
            list << QString::fromLatin1(r.role);
        return list;
    }();
    return roles;
}

bool ThemeBuilder::hasScheme(const QString &name)
{
    return findSeed(name) != nullptr;
}

Theme ThemeBuilder::light(const QString &scheme) { return build(scheme, ThemeMode::light); }
Theme ThemeBuilder::dark(const QString &scheme) { return build(scheme, ThemeMode::dark); }

Theme ThemeBuilder::build(const QString &scheme, ThemeMode mode)
{
    const SchemeSeed *seed = findSeed(scheme);
    if (!seed)
        seed = &kSchemes.front();
    const QColor keyPrimary(QLatin1String(seed->primary));
    const QColor keySecondary(QLatin1String(seed->secondary));
    const bool dark = mode == ThemeMode::dark;

    Theme t;
    t.scheme = QString::fromLatin1(seed->name);
    t.mode = mode;
    t.primary = dark ? darkVariant(keyPrimary) : keyPrimary;
    t.secondary = dark ? darkVariant(keySecondary) : keySecondary;
    t.onPrimary = readableTextColour(t.primary);
    t.onSecondary = readableTextColour(t.secondary);
    const QColor neutral = dark ? QColor(0x1C, 0x1B, 0x1F) : QColor(0xFE, 0xFB, 0xFF);
    t.surface = blend(neutral, keyPrimary, dark ? 0.08 : 0.03);
    t.onSurface = dark ? QColor(0xE6, 0xE1, 0xE5) : QColor(0x1C, 0x1B, 0x1F);
    t.surfaceVariant = blend(dark ? QColor(0x49, 0x45, 0x4F) : QColor(0xE7, 0xE0, 0xEC), keyPrimary, 0.1);
    t.onSurfaceVariant = dark ? QColor(0xCA, 0xC4, 0xD0) : QColor(0x49, 0x45, 0x4F);
    t.inverseSurface = dark ? QColor(0xE6, 0xE1, 0xE5) : QColor(0x31, 0x30, 0x33);
    t.onInverseSurface = dark ? QColor(0x31, 0x30, 0x33) : QColor(0xF4, 0xEF, 0xF4);
    t.outline = dark ? QColor(0x93, 0x8F, 0x99) : QColor(0x79, 0x74, 0x7E);
    t.error = dark ? QColor(0xF2, 0xB8, 0xB5) : QColor(0xB3, 0x26, 0x1E);
    t.onError = dark ? QColor(0x60, 0x14, 0x10) : QColor(Qt::white);
    t.textTheme = buildTextTheme();
    t.primaryTextTheme = t.textTheme;
    return t;
}

QPalette Theme::palette() const
{
    QPalette p;
    const QColor base = mode == ThemeMode::dark ? surface.darker(115) : QColor(Qt::white);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, surface);
        p.setColor(group, QPalette::WindowText, onSurface);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, surfaceVariant);
        p.setColor(group, QPalette::Text, onSurface);
        p.setColor(group, QPalette::Button, surfaceVariant);
        p.setColor(group, QPalette::ButtonText, onSurface);
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, onPrimary);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, secondary);
        p.setColor(group, QPalette::ToolTipBase, inverseSurface);
        p.setColor(group, QPalette::ToolTipText, onInverseSurface);
        p.setColor(group, QPalette::PlaceholderText, onSurfaceVariant);
        p.setColor(group, QPalette::BrightText, error);
    }
    const QColor disabledText = blend(surface, onSurface, 0.38);
    p.setColor(QPalette::Disabled, QPalette::Window, surface);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, blend(surface, onSurface, 0.12));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, disabledText);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, surface);
    return p;
}

QColor Theme::tint(const QColor &hue) const
{
    return mode == ThemeMode::dark ? blend(surface, hue, 0.18) : blend(QColor(Qt::white), hue, 0.12);
}

AppTheme &AppTheme::instance()
{
    static AppTheme *theme = nullptr;
    return resettableInstance(theme, [] { return new AppTheme; });
}

AppTheme::AppTheme() : m_theme(ThemeBuilder::light(QStringLiteral("material"))) {}

void AppTheme::setTheme(const Theme &theme)
{
    m_theme = theme;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        AppStyle::install(); // before the palette: a new style brings its own
        QApplication::setPalette(theme.palette());
        QApplication::setFont(theme.textStyle(QStringLiteral("bodyMedium")));
        // Tool tips take their own palette. An application-wide style sheet would do
        // the same, but it routes every widget of the app through the slow style-sheet style.
        QPalette tips = theme.palette();
        tips.setColor(QPalette::ToolTipBase, theme.inverseSurface);
        tips.setColor(QPalette::ToolTipText, theme.onInverseSurface);
        QToolTip::setPalette(tips);
        // Qt 6.4 does not hand a changed application palette or font to widgets that
        // already exist: tell each one, so open screens restyle; then repaint.
        for (QWidget *w : QApplication::allWidgets()) {
            QEvent paletteChange(QEvent::ApplicationPaletteChange);
            QCoreApplication::sendEvent(w, &paletteChange);
            QEvent fontChange(QEvent::ApplicationFontChange);
            QCoreApplication::sendEvent(w, &fontChange);
            w->update();
        }
    }
    Q_EMIT themeChanged();
}

} // namespace engine
