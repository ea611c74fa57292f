// The acceleration page's frame: what a language change leaves of the sidebar's
// footer, and the FAQ dialog's margin in a narrow window.
#include "screens_fixture.h"
#include "screens_support.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/theme.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "engine/messages.h"
#include "utils/common_util.h"

#include <algorithm>

#include <QAbstractButton>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

namespace {

// What a button's icon looks like: its name, its size and its pixels.
struct IconLook {
    QString name;
    QSize size;
    QImage image;
    bool operator==(const IconLook &) const = default;
};

IconLook iconLook(const QString &objectName)
{
    auto *button = screens::find<QAbstractButton>(objectName);
    if (!button)
        return {QStringLiteral("<no %1>").arg(objectName), {}, {}};
    return {button->property("iconName").toString(), button->iconSize(),
            button->icon().pixmap(button->iconSize()).toImage()};
}

// The acceleration frame as the window's content; the test deletes it.
NetworkAccelerationPage *showFrame()
{
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    return page;
}

} // namespace

TEST(AccelerationFrame, ALanguageChangeKeepsTheFooterAndEntryIconsTheBuilderMade)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = showFrame();
    testenv::drainEvents();
    const QStringList names{"settingsButton", "referralButton", "updateButton", "sidebarEntry_0", "sidebarEntry_4"};
    QList<IconLook> before;
    for (const QString &name : names)
        before.append(iconLook(name));
    // The update button's icon is white on its gradient, the settings icon 20 pixels.
    EXPECT_EQ(before[0].size, QSize(20, 20));
    EXPECT_EQ(before[2].name, "refresh");
    EXPECT_FALSE(before[2].image.isNull());

    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const QString english = screens::find<QPushButton>("settingsButton")->text();
    testenv::await(translations->changeLocale("zh_CN"));
    EXPECT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("settingsButton")->text() != english; }));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const IconLook after = iconLook(names[i]);
        EXPECT_EQ(after.name, before[i].name) << names[i].toStdString();
        EXPECT_EQ(after.size, before[i].size) << names[i].toStdString();
        EXPECT_TRUE(after.image == before[i].image) << names[i].toStdString();
    }
    testenv::await(translations->changeLocale("en_US"));
    EXPECT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("settingsButton")->text() == english; }));
    delete page;
}

// The page on screen follows a language change at once, not at the next visit.
TEST(AccelerationFrame, ALanguageChangeRebuildsThePageOnScreenInTheNewLanguage)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = showFrame();
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const auto shownTexts = [&] {
        QStringList texts;
        if (page->currentPage())
            for (auto *label : page->currentPage()->findChildren<QLabel *>())
                if (label->isVisibleTo(page) && !label->text().isEmpty())
                    texts << label->text();
        return texts;
    };
    for (int index : {0, 1}) {
        screens::click(screens::find(QStringLiteral("sidebarEntry_%1").arg(index)));
        ASSERT_TRUE(testenv::waitUntil([&] { return page->selectedIndex() == index && !shownTexts().isEmpty(); }));
        const QStringList english = shownTexts();
        testenv::await(translations->changeLocale("zh_CN"));
        EXPECT_TRUE(testenv::waitUntil([&] {
            const QStringList now = shownTexts();
            return !now.isEmpty() && now != english
                   && std::any_of(now.cbegin(), now.cend(), [](const QString &text) {
                          return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
                      });
        })) << index << " " << shownTexts().join(" | ").toStdString();
        EXPECT_EQ(page->selectedIndex(), index);
        testenv::await(translations->changeLocale("en_US"));
        EXPECT_TRUE(testenv::waitUntil([&] { return shownTexts() == english; })) << index;
    }
    delete page;
}

// A change of language or of theme builds the page on screen anew: with what
// the user typed and not saved, with the page opened over it, the tab and the
// rule chosen; and after a change of theme, in the new theme's colours only
// (the Rules page's selected rule-file row and its tab). Each row, each change.
TEST(AccelerationFrame, ALanguageOrThemeChangeKeepsWhatTheUserTypedOpenedAndChose)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = showFrame();
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const engine::Theme light = engine::AppTheme::current();
    const auto typeInto = [](const char *name, const QString &text) {
        auto *field = screens::find<QAbstractScrollArea>(QString::fromLatin1(name));
        QWidget *target = field ? field->viewport() : screens::find(QString::fromLatin1(name));
        EXPECT_NE(target, nullptr) << name;
        if (!target)
            return;
        if (auto *line = qobject_cast<QLineEdit *>(target))
            line->selectAll();
        target->setFocus();
        QTest::keyClicks(target, text);
    };
    // The selected rule file's row and the shown tab's title in the theme now.
    const auto rulesInTheTheme = [] {
        const engine::Theme &theme = engine::AppTheme::current();
        auto *row = screens::find("ruleRow_1");
        auto *title = screens::find<QLabel>("ruleTabTitle_1");
        return row && title && row->styleSheet().contains(theme.tint(theme.primary).name())
               && title->styleSheet().contains(theme.primary.name());
    };
    struct Row {
        const char *what;
        int entry;
        std::function<void()> act;
        std::function<bool()> kept;
        std::function<bool()> themed;
    };
    const Row rows[] = {
        {"an HTTP port typed and not saved", 2, [&] { typeInto("httpPortField", "3999"); },
         [] { return screens::find<QLineEdit>("httpPortField") && screens::find<QLineEdit>("httpPortField")->text() == "3999"; }, {}},
        {"the server page open over the panel", 0, [] { screens::click(screens::find("serverSelector")); },
         [page] {
             auto *servers = page->findChild<ServerSelectionPage *>();
             return servers && servers->isVisible();
         },
         {}},
        {"a website rule chosen and edited", 1,
         [&] {
             screens::click(screens::find("ruleTab_1"));
             auto *website = page->findChild<RuleEditorWebsiteTab *>();
             ASSERT_NE(website, nullptr);
             ASSERT_GE(website->ruleNames().size(), 1);
             website->selectEntry(1);
             typeInto("ruleContentField", "example.org");
         },
         [page] {
             auto *rules = page->findChild<RuleEditorPage *>();
             auto *website = page->findChild<RuleEditorWebsiteTab *>();
             auto *content = screens::find<QPlainTextEdit>("ruleContentField");
             return rules && website && content && rules->currentTab() == 1 && website->selectedEntry() == 1
                    && content->toPlainText().startsWith("example.org") && content->document()->isModified();
         },
         rulesInTheTheme},
    };
    struct Change {
        const char *what;
        std::function<void()> there, back;
    };
    const Change changes[] = {
        {"language",
         [&] {
             const QString english = screens::find<QPushButton>("settingsButton")->text();
             testenv::await(translations->changeLocale("zh_CN"));
             ASSERT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("settingsButton")->text() != english; }));
         },
         [&] { testenv::await(translations->changeLocale("en_US")); }},
        {"theme", [] { engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark(QStringLiteral("material"))); },
         [&] { engine::AppTheme::instance().setTheme(light); }},
    };
    for (const Change &change : changes) {
        for (const Row &row : rows) {
            const std::string where = std::string(row.what) + ", " + change.what;
            screens::click(screens::find(QStringLiteral("sidebarEntry_%1").arg(row.entry)));
            ASSERT_TRUE(testenv::waitUntil([&] { return page->selectedIndex() == row.entry && page->currentPage(); })) << where;
            testenv::drainEvents();
            row.act();
            ASSERT_TRUE(testenv::waitUntil(row.kept)) << where << ": not there before the change";
            change.there();
            testenv::spin(50);   // a fixed quiet window: a late loss would land in it
            EXPECT_EQ(page->selectedIndex(), row.entry) << where;
            EXPECT_TRUE(row.kept()) << where << ": lost in the change";
            if (row.themed && change.what == std::string("theme")) {
                EXPECT_TRUE(row.themed()) << where << ": drawn in the colours of the theme before";
            }
            change.back();
            EXPECT_TRUE(testenv::waitUntil(row.kept)) << where << ": lost in the change back";
            if (row.themed && change.what == std::string("theme")) {
                EXPECT_TRUE(testenv::waitUntil(row.themed)) << where << ": drawn in the colours of the theme before, back";
            }
        }
    }
    delete page;
}

// A rule file past the size read at once and not UTF-8, loaded a slice per turn
// and edited: after a language or a theme change the rebuilt editor holds the
// edit and still refuses to save it over the file's own bytes.
TEST(AccelerationFrame, ALanguageOrThemeChangeKeepsTheGuardOfALargeRuleFileThatIsNotUtf8)
{
    screens::setUpApp();
    ScriptedHost host;
    const QString rules = CommonUtil::getMydataDirectory() + QStringLiteral("/rules");
    ASSERT_TRUE(QDir().mkpath(rules));
    const auto cleanUp = qScopeGuard([rules] { QDir(rules).removeRecursively(); });
    QByteArray latin1;
    for (int i = 0; latin1.size() <= RuleEditorWebsiteTab::kLoadAtOnceBytes; ++i)
        latin1 += "DOMAIN-SUFFIX,caf\xe9-" + QByteArray::number(i) + ".example,PROXY\n";
    QFile file(rules + QStringLiteral("/latin.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(latin1);
    file.close();
    const auto onDisk = [&] {
        QFile f(rules + QStringLiteral("/latin.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    auto *page = showFrame();
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const engine::Theme light = engine::AppTheme::current();
    struct Change {
        const char *what;
        std::function<void()> there, back;
    };
    const Change changes[] = {
        {"language", [&] { testenv::await(translations->changeLocale("zh_CN")); },
         [&] { testenv::await(translations->changeLocale("en_US")); }},
        {"theme", [] { engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark(QStringLiteral("material"))); },
         [&] { engine::AppTheme::instance().setTheme(light); }},
    };
    const auto website = [page] { return page->findChild<RuleEditorWebsiteTab *>(); };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        screens::click(screens::find(QStringLiteral("sidebarEntry_1")));
        ASSERT_TRUE(testenv::waitUntil([&] { return page->selectedIndex() == 1 && website(); }));
        screens::click(screens::find("ruleTab_1"));
        const int entry = int(website()->ruleNames().indexOf(QStringLiteral("latin"))) + 1;
        ASSERT_GT(entry, 0);
        website()->selectEntry(entry);
        ASSERT_TRUE(website()->isLoadingContent()) << "read at once, not a slice per turn";
        ASSERT_TRUE(testenv::waitUntil([&] { return !website()->isLoadingContent(); }, 60000));
        auto *content = screens::find<QPlainTextEdit>("ruleContentField");
        content->moveCursor(QTextCursor::End);
        content->setFocus();
        QTest::keyClicks(content->viewport(), QStringLiteral("x.example"));
        ASSERT_TRUE(content->document()->isModified());
        const QString edited = content->toPlainText();

        change.there();
        ASSERT_TRUE(testenv::waitUntil([&] {
            auto *now = screens::find<QPlainTextEdit>("ruleContentField");
            return now && now != content && now->toPlainText() == edited;
        })) << "the edit is not back after the change";
        engine::Messages::clearAll();
        screens::click(screens::find(QStringLiteral("ruleSaveButton")));
        EXPECT_TRUE(testenv::waitUntil([] {
            return screens::labelText(QStringLiteral("bottomMessageText"))
                   == engine::tr(QStringLiteral("network_acceleration.rule_editor_page.not_utf8"));
        }, 20000)) << screens::labelText(QStringLiteral("bottomMessageText")).toStdString();
        testenv::waitUntil([] { return !screens::find<QPlainTextEdit>("ruleContentField")->isReadOnly(); }, 20000);
        EXPECT_TRUE(onDisk() == latin1) << "written over the file's own bytes";
        change.back();
        testenv::drainEvents();
        file.open(QIODevice::WriteOnly);
        file.write(latin1);
        file.close();
    }
    delete page;
}

TEST(AccelerationFrame, TheNarrowFaqFillsTheWindowWithItsContentTwentyFourPixelsIn)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = showFrame();
    QMainWindow *window = screens::window();
    window->resize(480, 760);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->isNarrow(); }));
    screens::click(screens::find("helpButton"));
    QWidget *faq = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (faq = screens::find("FaqDialog")) && faq->isVisible(); }));
    testenv::waitUntil([&] { return faq->size() == window->size(); }, 10000);
    EXPECT_EQ(faq->size(), window->size());
    QFrame *divider = nullptr;
    for (auto *frame : faq->findChildren<QFrame *>())
        if (frame->frameShape() == QFrame::HLine)
            divider = frame;
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->x(), 24);
    EXPECT_EQ(divider->width(), faq->width() - 48);
    EXPECT_EQ(screens::find("faqContent")->geometry().right(), faq->width() - 24 - 1);
    engine::Dialogs::close(faq);
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
    delete page;
}
