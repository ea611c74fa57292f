// Every screen, rendered offscreen with the fonts that scripts/setup installs,
// draws every character of its texts and icons, and cuts no label that may not
// be cut.
#include "screens_host/glyph_check.h"
#include "screens_host/screen_walk.h"
#include "widgets/flag_image.h"
#include "widgets/icons.h"

#include <QVBoxLayout>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(Glyphs, CheckerSeesBoxesIconCharactersAndCutLabels)
{
    QWidget root;
    auto *layout = new QVBoxLayout(&root);
    struct Case {
        const char *name;
        QString text;
        bool fault;
    };
    // A code point of the last private plane: no installed font has it.
    const char32_t none = 0x10FFFD;
    const QList<Case> cases{
        {"noFont", QStringLiteral("A") + QString::fromUcs4(&none, 1), true},
        // Only the CJK fonts have the full-width plus: a fallback, not the chosen font.
        {"fallbackSymbol", QStringLiteral("\uFF0B Add"), true},
        // In the chosen font, but a character standing for an icon all the same.
        {"iconCharacter", QStringLiteral("\u2713 Save"), true},
        {"emoji", QStringLiteral("\U0001F512 Locked"), true},
        {"accentsAndChinese", QStringLiteral("Fine \u00e9\u4e2d\u6587 \u20ac5"), false},
        {"serverName", QStringLiteral("Home \u21c4 Tokyo 1"), false},
        {"portRule", QStringLiteral("TCP:80 \u2192 Proxy"), false},
    };
    for (const Case &c : cases) {
        auto *label = new QLabel(c.text, &root);
        label->setObjectName(QString::fromLatin1(c.name));
        layout->addWidget(label);
    }
    auto *cut = new QLabel(QStringLiteral("A label far too long for its twenty pixels"), &root);
    cut->setObjectName("cutLabel");
    cut->setFixedWidth(20);
    // The leading icon's room counts: the text itself would fit in the label.
    auto *led = new QLabel(QStringLiteral("Eleven char"), &root);
    led->setObjectName("cutByIcon");
    led->setFixedWidth(QFontMetrics(led->font()).horizontalAdvance(led->text()) + 4);
    icons::setLeadingIcon(led, QStringLiteral("alert"), 18);
    auto *button = new QPushButton(QStringLiteral("\U0010FFFD Go"), &root);
    button->setObjectName("boxButton");
    for (QWidget *w : {static_cast<QWidget *>(cut), static_cast<QWidget *>(led), static_cast<QWidget *>(button)})
        layout->addWidget(w);
    root.resize(600, 400);
    root.show();
    testenv::spin(50);
    const QString found = glyphs::faults(&root).join('\n');
    for (const Case &c : cases)
        EXPECT_EQ(found.contains(QLatin1Char('/') + QString::fromLatin1(c.name) + QLatin1Char(' ')), c.fault)
            << c.name << "\n" << found.toStdString();
    for (const char *name : {"cutLabel", "cutByIcon", "boxButton"})
        EXPECT_TRUE(found.contains(QString::fromLatin1(name))) << name << "\n" << found.toStdString();
}

// One world for the whole walk: the selected server row first, readable in
// both themes, then every screen at both sizes.
TEST(Glyphs, EveryScreenDrawsItsTextsAndIconsAndSelectedRowsAreReadable)
{
    ASSERT_TRUE(icons::available()) << "install fonts-materialdesignicons-webfont (scripts/setup)";
    ASSERT_TRUE(flags::emojiFontAvailable()) << "install fonts-noto-color-emoji (scripts/setup)";
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ASSERT_NE(world.showPanel(), nullptr);
    screens::click(screens::find("serverSelector"));
    // Choose a standard server, so that its row is the selected one.
    QPushButton *first = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (QPushButton *row : screens::window()->findChildren<QPushButton *>())
            if (row->objectName().startsWith("serverRow_") && row->isVisibleTo(screens::window()->centralWidget()))
                return (first = row) != nullptr;
        if (auto *bar = screens::find<QTabBar>("serverTabBar"))
            bar->setCurrentIndex(1);
        return false;
    }, 5000));
    screens::click(first);
    walk::settle();
    screens::click(screens::find("serverSelector"));
    walk::settle(1500);
    // The page stays open while the theme changes.
    for (const bool dark : {false, true}) {
        walk::setDark(dark);
        walk::settle();
        if (auto *bar = screens::find<QTabBar>("serverTabBar"))
            bar->setCurrentIndex(1); // the standard servers
        walk::settle();
        int rows = 0;
        for (QLabel *label : screens::window()->findChildren<QLabel *>("serverName")) {
            QWidget *row = label->parentWidget();
            if (!label->isVisible() || !row->property("selected").toBool())
                continue;
            ++rows;
            const QColor text = label->palette().color(QPalette::WindowText);
            const QColor ground = row->palette().color(QPalette::Highlight);
            EXPECT_GE(contrast(text, ground), 3.0)
                << (dark ? "dark " : "light ") << text.name().toStdString() << " on " << ground.name().toStdString();
        }
        EXPECT_GT(rows, 0) << (dark ? "dark" : "light");
    }
    walk::setDark(false);
    if (QWidget *back = screens::find("serverBackButton"))
        screens::click(back);
    walk::settle();
    QStringList faults;
    int visited = 0;
    for (const QSize size : {QSize(1000, 760), QSize(480, 760)}) {
        ASSERT_TRUE(walk::resize(size)) << size.width();
        const QString prefix = size.width() < 600 ? QStringLiteral("narrow/") : QString();
        walk::everything(world, [&](const QString &name) {
            ++visited;
            for (const QString &fault : glyphs::faults(walk::window()))
                faults << prefix + name + QStringLiteral(": ") + fault;
        });
    }
    EXPECT_GT(visited, 20);
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}
