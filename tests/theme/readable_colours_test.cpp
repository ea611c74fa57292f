// The colour helpers the screens use to keep named colours readable in every
// scheme, light and dark.
#include "engine/theme.h"

#include <gtest/gtest.h>

namespace {

using engine::ThemeBuilder;

TEST(ReadableColours, ContrastRatioFollowsWcag)
{
    EXPECT_NEAR(engine::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(engine::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(engine::contrastRatio(QColor(0x4C, 0xAF, 0x50), QColor(0x4C, 0xAF, 0x50)), 1.0, 1e-9);
    EXPECT_EQ(engine::contrastRatio(Qt::red, Qt::white), engine::contrastRatio(Qt::white, Qt::red));
}

// Every named colour the screens write text in, on every scheme's surface in
// both modes: the shade reads 4.5:1 and is still the same colour.
TEST(ReadableColours, ANamedColourTakesAShadeOfItselfThatReadsOnEverySurface)
{
    const QList<QColor> named{QColor(0x80, 0x80, 0x80), QColor(0x4C, 0xAF, 0x50), QColor(0xFF, 0x98, 0x00),
                              QColor(0x1E, 0x88, 0xE5), QColor(0xE6, 0x4A, 0x19), QColor(0xFB, 0x8C, 0x00)};
    for (const QString &scheme : ThemeBuilder::schemeNames())
        for (const engine::Theme &theme : {ThemeBuilder::light(scheme), ThemeBuilder::dark(scheme)})
            for (const QColor &ink : named) {
                const QColor shade = engine::legibleOn(ink, theme.surface);
                EXPECT_GE(engine::contrastRatio(shade, theme.surface), 4.5) << scheme.toStdString() << " " << ink.name().toStdString();
                if (ink.hslSaturationF() > 0)
                    EXPECT_NEAR(shade.hslHueF(), ink.hslHueF(), 0.02) << scheme.toStdString() << " " << ink.name().toStdString();
                else
                    EXPECT_EQ(shade.hslSaturationF(), 0.0f) << scheme.toStdString();
            }
    // Already readable: unchanged.
    EXPECT_EQ(engine::legibleOn(QColor(0x1C, 0x1B, 0x1F), Qt::white), QColor(0x1C, 0x1B, 0x1F));
    // Darker on a light ground, lighter on a dark one.
    const QColor grey(0x80, 0x80, 0x80);
    EXPECT_LT(engine::legibleOn(grey, Qt::white).lightness(), grey.lightness());
    EXPECT_GT(engine::legibleOn(grey, QColor(0x30, 0x30, 0x30)).lightness(), grey.lightness());
}

TEST(ReadableColours, ATintIsThePaleColourInLightAndADimSurfaceInDarkUnderTheThemesText)
{
    const QColor orange(0xFF, 0x98, 0x00), blue(0x21, 0x96, 0xF3);
    // The light theme keeps the pale boxes the screens had.
    EXPECT_EQ(ThemeBuilder::light(QStringLiteral("jungle")).tint(orange).name(), QStringLiteral("#fff3e0"));
    EXPECT_EQ(ThemeBuilder::light(QStringLiteral("jungle")).tint(blue).name(), QStringLiteral("#e4f2fe"));
    for (const QString &scheme : ThemeBuilder::schemeNames())
        for (const engine::Theme &theme : {ThemeBuilder::light(scheme), ThemeBuilder::dark(scheme)})
            for (const QColor &hue : {orange, blue}) {
                const QColor box = theme.tint(hue);
                EXPECT_GE(engine::contrastRatio(theme.onSurface, box), 4.5) << scheme.toStdString() << " " << box.name().toStdString();
                // In the dark theme the box is dark, as its surface is.
                EXPECT_EQ(box.lightness() < 128, theme.mode == engine::ThemeMode::dark) << scheme.toStdString();
            }
}

} // namespace
