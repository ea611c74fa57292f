// Entrance animations: what a frame of the fade draws, and that the effect goes
// when the animation ends.
#include "widgets/reveal.h"

#include "support/test_env.h"

#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// A white ground holding a red block 100 pixels wide at x = 50.
struct Scene {
    QWidget ground;
    QWidget *block;
    Scene()
    {
        ground.resize(200, 40);
        ground.setAutoFillBackground(true);
        ground.setPalette(QPalette(Qt::white));
        block = new QWidget(&ground);
        block->setGeometry(50, 0, 100, 40);
        block->setAutoFillBackground(true);
        QPalette red;
        red.setColor(QPalette::Window, Qt::red);
        block->setPalette(red);
    }
    QColor at(int x) { return ground.grab().toImage().pixelColor(x, 20); }
    RevealEffect *effect() const { return dynamic_cast<RevealEffect *>(block->graphicsEffect()); }
};

bool white(const QColor &c) { return c.red() > 250 && c.green() > 250 && c.blue() > 250; }
bool red(const QColor &c) { return c.red() > 250 && c.green() < 5 && c.blue() < 5; }
// Red at about half strength over white.
bool halfRed(const QColor &c) { return c.red() > 250 && c.green() > 100 && c.green() < 160 && c.blue() > 100 && c.blue() < 160; }

} // namespace

TEST(Reveal, FramesFadeAndSlideOrGrowAndTheEffectGoesAtTheEnd)
{
    struct Case {
        const char *name;
        bool slide;
        int firstInked;  // at half way: where the block starts ...
        int lastInked;   // ... and ends
    } cases[] = {
        // A tenth of 100 pixels, half gone: 5 pixels left of its place.
        {"slide", true, 45, 144},
        // 97.5 % of 100 pixels about its centre: 1.25 pixels in from each side.
        {"grow", false, 52, 147},
    };
    for (const Case &c : cases) {
        Scene scene;
        if (c.slide)
            reveal::fadeSlideIn(scene.block, 300);
        else
            reveal::fadeGrowIn(scene.block, 300);
        ASSERT_NE(scene.effect(), nullptr) << c.name;
        scene.effect()->setProgress(0);
        EXPECT_TRUE(white(scene.at(100))) << c.name << ": nothing shows at the start";
        scene.effect()->setProgress(0.5);
        EXPECT_TRUE(halfRed(scene.at(100))) << c.name << " " << scene.at(100).name().toStdString();
        EXPECT_TRUE(halfRed(scene.at(c.firstInked))) << c.name << " " << scene.at(c.firstInked).name().toStdString();
        EXPECT_TRUE(white(scene.at(c.firstInked - 2))) << c.name << " " << scene.at(c.firstInked - 2).name().toStdString();
        EXPECT_TRUE(halfRed(scene.at(c.lastInked))) << c.name;
        EXPECT_TRUE(white(scene.at(c.lastInked + 2))) << c.name << " " << scene.at(c.lastInked + 2).name().toStdString();

        EXPECT_TRUE(testenv::waitUntil([&] { return scene.block->graphicsEffect() == nullptr; }, 2000)) << c.name;
        EXPECT_TRUE(red(scene.at(50)) && red(scene.at(149)) && white(scene.at(48))) << c.name;
    }
}

// A running entrance started again starts over; another effect is left in place.
TEST(Reveal, AStartedAgainEntranceRestartsAndAForeignEffectStays)
{
    Scene scene;
    reveal::fadeGrowIn(scene.block, 300);
    QPointer<RevealEffect> first = scene.effect();
    testenv::spin(150);   // fixed: half-way through the first animation, the time under test
    reveal::fadeGrowIn(scene.block, 300);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(scene.effect(), nullptr);
    testenv::spin(200); // fixed, past the first animation's end: it leaves the second in place
    EXPECT_NE(scene.effect(), nullptr);
    EXPECT_TRUE(testenv::waitUntil([&] { return scene.block->graphicsEffect() == nullptr; }, 2000));

    auto *other = new QGraphicsOpacityEffect;
    scene.block->setGraphicsEffect(other);
    reveal::fadeSlideIn(scene.block, 100);
    EXPECT_EQ(scene.block->graphicsEffect(), other);
    testenv::spin(200);   // a fixed quiet window, longer than the animation
    EXPECT_EQ(scene.block->graphicsEffect(), other);
}

// A list far taller than the window grows about the middle of the part in view, and
// only that part is drawn.
TEST(Reveal, ATallWidgetGrowsAboutThePartInView)
{
    Scene scene;
    scene.block->setGeometry(50, 0, 100, 4000);
    scene.ground.show();
    ASSERT_TRUE(testenv::waitUntil([&] { return scene.ground.isVisible(); }));
    reveal::fadeGrowIn(scene.block, 300);
    ASSERT_NE(scene.effect(), nullptr);
    scene.effect()->setProgress(0.5);
    // Grown about the middle of all 4,000 pixels, the part in view would be 50 pixels lower.
    EXPECT_TRUE(halfRed(scene.at(100))) << scene.at(100).name().toStdString();
    EXPECT_TRUE(halfRed(scene.at(52))) << scene.at(52).name().toStdString();
    EXPECT_TRUE(white(scene.at(50))) << scene.at(50).name().toStdString();
}
