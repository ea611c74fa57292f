#include "widgets/flag_image.h"
#include "widgets/icons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Pixels drawn in the colour, against the transparent ground.
int inked(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}

// Pixels of more than one hue: a colour flag, not a grey badge.
bool colourful(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128 && c.hsvSaturation() > 100)
                return true;
        }
    return false;
}

} // namespace

TEST(Icons, InstalledFontDrawsNamedIconsInTheirColour)
{
    ASSERT_TRUE(icons::available()) << "install fonts-materialdesignicons-webfont (scripts/setup)";
    for (const char *name : {"pin", "fullscreen", "palette", "earth", "speedometer", "stethoscope", "magnify", "link"}) {
        EXPECT_NE(icons::codepoint(name), 0u) << name;
        const QPixmap pixmap = icons::pixmap(name, 24, QColor(Qt::red));
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(24, 24)) << name;
        // A real glyph covers a good part of its square; a dot or a box outline would not.
        EXPECT_GT(inked(pixmap), 40) << name;
        const QImage image = pixmap.toImage();
        bool red = false;
        for (int y = 0; y < image.height() && !red; ++y)
            for (int x = 0; x < image.width() && !red; ++x)
                red = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 60;
        EXPECT_TRUE(red) << name;
    }
    // Different icons draw differently.
    EXPECT_NE(icons::pixmap("pin", 24, Qt::black).toImage(), icons::pixmap("earth", 24, Qt::black).toImage());
}

TEST(Icons, UnknownNameDrawsADotAndWidgetsTakeTheIcon)
{
    EXPECT_EQ(icons::codepoint("no-such-icon"), 0u);
    const int dot = inked(icons::pixmap("no-such-icon", 24, Qt::black));
    EXPECT_GT(dot, 0);
    EXPECT_LT(dot, inked(icons::pixmap("earth", 24, Qt::black)));

    QLabel label(QStringLiteral("x"));
    icons::setIcon(&label, "pin", 20);
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_FALSE(label.pixmap().isNull());
    EXPECT_EQ(label.property("iconName").toString(), "pin");

    QPushButton button(QStringLiteral("Copy"));
    icons::setIcon(&button, "content-copy", 16);
    EXPECT_EQ(button.text(), "Copy");
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.iconSize(), QSize(16, 16));
}

// A font file that cannot be read draws dots, as a missing one does. The font is
// looked up once per process, so this runs in a child process of its own.
TEST(Icons, AnUnreadableFontFileDrawsDots)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The first data folder wins for the font; the names still come from the system's.
            QTemporaryDir data;
            const QString path =
                data.filePath("fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf");
            QDir().mkpath(QFileInfo(path).path());
            QFile font(path);
            font.open(QIODevice::WriteOnly);
            font.write(QByteArray(4096, 'x'));
            font.close();
            qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
            const int dot = inked(icons::pixmap("earth", 24, Qt::black));
            std::_Exit(dot > 0 && dot < 120 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "is not a font that can be read");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Flags, RegionalIndicatorsOnlyForTwoLetters)
{
    const char32_t us[] = {0x1F1FA, 0x1F1F8};
    EXPECT_EQ(flags::regionalIndicators("us"), QString::fromUcs4(us, 2));
    EXPECT_EQ(flags::regionalIndicators("US"), QString::fromUcs4(us, 2));
    for (const char *bad : {"", "u", "usa", "1a", "u-"})
        EXPECT_TRUE(flags::regionalIndicators(bad).isEmpty()) << bad;
}

TEST(Flags, KnownCodesDrawInColourOthersAsBadges)
{
    ASSERT_TRUE(flags::emojiFontAvailable()) << "install fonts-noto-color-emoji (scripts/setup)";
    for (const char *code : {"us", "JP", "de", "gb", "un"}) {
        EXPECT_TRUE(flags::hasEmojiFlag(code)) << code;
        const QPixmap flag = flags::flagPixmap(code, QSize(32, 24));
        EXPECT_EQ(flag.deviceIndependentSize().toSize(), QSize(32, 24));
        EXPECT_TRUE(colourful(flag)) << code;
    }
    // Not two letters: no flag, the code in a grey badge, still drawn.
    for (const char *code : {"", "x1", "u"}) {
        EXPECT_FALSE(flags::hasEmojiFlag(code)) << code;
        const QPixmap badge = flags::flagPixmap(code, QSize(32, 24));
        EXPECT_GT(inked(badge), 200) << code;
        EXPECT_FALSE(colourful(badge)) << code;
    }
}
