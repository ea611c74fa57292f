// Every screen, rendered offscreen with the fonts that scripts/setup installs,
// draws every character of its texts and icons, and cuts no label that may not
// be cut.
#include "glyphs/contrast_check.h"
#include "screens_host/dialog_walk.h"
#include "screens_host/glyph_check.h"
#include "widgets/flag_image.h"
#include "widgets/icons.h"

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QTest>
#include <gtest/gtest.h>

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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    testenv::drainEvents();
    const QString found = glyphs::faults(&root).join('\n');
    for (const Case &c : cases)
        EXPECT_EQ(found.contains(QLatin1Char('/') + QString::fromLatin1(c.name) + QLatin1Char(' ')), c.fault)
            << c.name << "\n" << found.toStdString();
    for (const char *name : {"cutLabel", "cutByIcon", "boxButton"})
        EXPECT_TRUE(found.contains(QString::fromLatin1(name))) << name << "\n" << found.toStdString();
}


TEST(Glyphs, ContrastCheckerReadsWhatIsPaintedBehindEachText)
{
    // Light text on a dark window, as the dark theme has it: the application's
    // palette, which widgets under a style sheet take rather than their parent's.
    struct PaletteBack {
        QPalette saved = QApplication::palette();
        ~PaletteBack() { QApplication::setPalette(saved); }
    } back;
    QPalette dark = back.saved;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, QColor(0x1C, 0x1B, 0x1F));
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            dark.setColor(group, role, QColor(0xE6, 0xE1, 0xE5));
    }
    QApplication::setPalette(dark);
    QWidget root;
    root.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&root);
    struct Case {
        const char *name;
        bool fault;
    };
    QList<Case> cases;
    auto add = [&](QWidget *w, const char *name, bool fault) {
        w->setObjectName(QString::fromLatin1(name));
        cases.append({name, fault});
        return w;
    };
    auto boxed = [&](const QString &style, const char *name, bool fault) {
        auto *box = new QFrame(&root);
        box->setObjectName(QStringLiteral("box_") + QString::fromLatin1(name));
        box->setStyleSheet(QStringLiteral("QFrame#box_%1 { %2 }").arg(QString::fromLatin1(name), style));
        (new QVBoxLayout(box))->addWidget(add(new QLabel(QStringLiteral("Country"), box), name, fault));
        layout->addWidget(box);
    };
    // The parent's style sheet paints the ground: white under light text cannot be read.
    boxed(QStringLiteral("background: #ffffff; border-radius: 16px;"), "whiteDialog", true);
    boxed(QStringLiteral("background: #221F26; border-radius: 16px;"), "themeSurface", false);
    // A palette filled in by autoFillBackground.
    auto *tinted = new QFrame(&root);
    QPalette blue = tinted->palette();
    blue.setColor(QPalette::Window, QColor(0xE3, 0xF2, 0xFD));
    tinted->setPalette(blue);
    tinted->setAutoFillBackground(true);
    (new QVBoxLayout(tinted))->addWidget(add(new QLabel(QStringLiteral("Tips"), tinted), "lightBlueBox", true));
    layout->addWidget(tinted);
    // The label's own background and colour.
    auto *badge = new QLabel(QStringLiteral("12"), &root);
    badge->setStyleSheet(QStringLiteral("background: #4CAF50; color: white;"));
    layout->addWidget(add(badge, "paleBadge", true));
    auto *readableBadge = new QLabel(QStringLiteral("12"), &root);
    readableBadge->setStyleSheet(QStringLiteral("background: #2E7D32; color: white;"));
    layout->addWidget(add(readableBadge, "darkBadge", false));
    auto *painted = new BadgeLabel(QStringLiteral("NEW"), &root);
    painted->setBadge(QColor(0xFF, 0xEB, 0x3B), Qt::white, 4);
    layout->addWidget(add(painted, "paintedBadge", true));
    auto *greyed = new QLabel(QStringLiteral("A hint"), &root);
    greyed->setStyleSheet(QStringLiteral("color: #444444;"));
    layout->addWidget(add(greyed, "styleSheetColour", true));
    layout->addWidget(add(new QLabel(QStringLiteral("Fine <span style=\"color:#555555\">and dim</span>"), &root), "richSpan", true));
    layout->addWidget(add(new QLabel(QStringLiteral("Readable"), &root), "plain", false));
    auto *button = new QPushButton(QStringLiteral("Save"), &root);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #ffffff; color: #eeeeee; }"));
    layout->addWidget(add(button, "paleButton", true));
    // Inactive controls are exempt.
    auto *disabled = new QLabel(QStringLiteral("Off"), &root);
    disabled->setStyleSheet(QStringLiteral("color: #2A2A2A;"));
    disabled->setEnabled(false);
    layout->addWidget(add(disabled, "disabled", false));
    // Text under another widget is not what the window shows.
    auto *hidden = new QLabel(QStringLiteral("Behind"), &root);
    hidden->setStyleSheet(QStringLiteral("color: #2A2A2A;"));
    layout->addWidget(add(hidden, "covered", false));
    root.resize(400, 640);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    testenv::drainEvents();
    auto *cover = new QWidget(&root);
    cover->setGeometry(hidden->geometry().adjusted(-2, -2, 2, 2));
    cover->setAutoFillBackground(true);
    cover->show();
    cover->raise();
    testenv::drainEvents();
    const QString found = contrast::faults(&root).join('\n');
    for (const Case &c : cases)
        EXPECT_EQ(found.contains(QLatin1Char('/') + QString::fromLatin1(c.name) + QStringLiteral(" \"")), c.fault)
            << c.name << "\n" << found.toStdString();
}

namespace {

struct WalkCase {
    const char *name;
    bool dark;
    QSize size;
    bool dialogs; // the dialogs' walk, else the screens'
};

void PrintTo(const WalkCase &c, std::ostream *out) { *out << c.name; }

class EveryScreen : public ::testing::TestWithParam<WalkCase> {};

// A standard server chosen, so that the walk shows a selected row.
void chooseStandardServer()
{
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    screens::click(screens::find("serverSelector"));
    QPushButton *first = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (QPushButton *row : walk::window()->findChildren<QPushButton *>())
            if (row->objectName().startsWith("serverRow_") && row->isVisibleTo(walk::window()->centralWidget()))
                return (first = row) != nullptr;
        if (auto *bar = screens::find<QTabBar>("serverTabBar"))
            bar->setCurrentIndex(1);
        return false;
    }, 5000));
    screens::click(first);
    walk::settle();
}

} // namespace

// One world for each theme and size, screens and dialogs apart: each draws
// every character of its texts and icons, cuts no label that may not be cut,
// and shows every text at least 4.5:1 against what is painted behind it.
TEST_P(EveryScreen, DrawsItsTextsAndIconsReadably)
{
    ASSERT_TRUE(icons::available()) << "install fonts-materialdesignicons-webfont (scripts/setup)";
    ASSERT_TRUE(flags::emojiFontAvailable()) << "install fonts-noto-color-emoji (scripts/setup)";
    const WalkCase &c = GetParam();
    engine::Registry::instance().put(std::make_unique<ThemeController>());
    realhost::World world;
    ASSERT_NE(world.showPanel(), nullptr);
    chooseStandardServer();
    walk::setDark(c.dark);
    ASSERT_TRUE(walk::resize(c.size)) << c.size.width();
    QStringList faults;
    QStringList visited;
    const walk::Visitor check = [&](const QString &name) {
        visited << name;
        // A user reads the page at rest; a fixed pause may end mid-entrance on a busy machine.
        if (!testenv::waitUntil([] { return walk::stillMoving(walk::window()).isEmpty(); }, 10000))
            faults << name + QStringLiteral(": never came to rest: ") + walk::stillMoving(walk::window()).join(QStringLiteral(", "));
        for (const QString &fault : glyphs::faults(walk::window()))
            faults << name + QStringLiteral(": ") + fault;
        for (const QString &fault : contrast::faults(walk::window()))
            faults << name + QStringLiteral(": ") + fault;
    };
    // The server page shows no first-visit prompt: that is a dialog of its own.
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    if (c.dialogs)
        walk::dialogs(world, check);
    else
        walk::everything(world, check);
    walk::setDark(false);
    EXPECT_GE(visited.size(), c.dialogs ? 18 : 20) << visited.join(' ').toStdString();
    const QStringList expected = c.dialogs ? QStringList{"residential_allocation", "app_name_help_tips", "change_email"}
                                           : QStringList{"server_selection_tab1", "toolbox_speed_test"};
    for (const QString &name : expected)
        EXPECT_TRUE(visited.contains(name)) << name.toStdString();
    EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Glyphs, EveryScreen,
                         ::testing::Values(WalkCase{"light", false, QSize(1000, 760), false},
                                           WalkCase{"dark", true, QSize(1000, 760), false},
                                           WalkCase{"lightNarrow", false, QSize(480, 760), false},
                                           WalkCase{"darkNarrow", true, QSize(480, 760), false},
                                           WalkCase{"lightDialogs", false, QSize(1000, 760), true},
                                           WalkCase{"darkDialogs", true, QSize(1000, 760), true},
                                           WalkCase{"lightNarrowDialogs", false, QSize(480, 760), true},
                                           WalkCase{"darkNarrowDialogs", true, QSize(480, 760), true}),
                         [](const ::testing::TestParamInfo<WalkCase> &info) { return std::string(info.param.name); });
