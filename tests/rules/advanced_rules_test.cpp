// The advanced rules dialog: what it saves, refuses and clears, and the example it copies.
#include "rules_fixture.h"

#include "screens/network_acceleration/subpages/advanced_rules_page.h"
#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>
#include <QStackedWidget>

class AdvancedRulesTest : public RulesTest {
protected:
    void SetUp() override
    {
        RulesTest::SetUp();
        screens::window()->resize(1000, 760);
    }
    static QString path() { return CommonUtil::getMydataDirectory() + "/data/advanced_rules.txt"; }
    AdvancedRulesPage *open()
    {
        AdvancedRulesPage *page = AdvancedRulesPage::open();
        EXPECT_TRUE(testenv::waitUntil([&] { return !page->loading(); }, 2000));
        return page;
    }
    void save(AdvancedRulesPage *page, const QString &text)
    {
        engine::Messages::clearAll();
        page->findChild<QPlainTextEdit *>("advancedEditor")->setPlainText(text);
        screens::click(page->findChild<QWidget *>("advancedSaveButton"));
        // The check is at once; the write on a worker.
        EXPECT_TRUE(testenv::waitUntil([] { return screens::find("titledMessage") != nullptr; }, 2000)) << text.toStdString();
    }
    static QString msg(const char *key) { return engine::tr(QStringLiteral("network_acceleration_fix.advanced_rules_page.") + key); }
    static QString titledColour()
    {
        QWidget *frame = screens::find("titledMessage");
        return frame ? frame->styleSheet() : QString();
    }
};

TEST_F(AdvancedRulesTest, OpensWithTheStoredTextOrEmpty)
{
    AdvancedRulesPage *page = open();
    EXPECT_TRUE(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText().isEmpty());
    engine::Dialogs::close(page);
    writeFile(path(), "  [1]  \n");
    page = open();
    EXPECT_EQ(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText(), "[1]");
}

TEST_F(AdvancedRulesTest, SavesOnlyAnEmptyTextOrAJsonArray)
{
    AdvancedRulesPage *page = open();
    struct Case {
        const char *typed, *file, *message;
    } cases[] = {
        {"[]", "[]", "success_saved"},
        {"{}", "[]", "error_invalid_format"},
        {"abc", "[]", "error_invalid_json"},
        {"\n\n  [1, 2]  \n", "[1, 2]", "success_saved"},
        {"1", "[1, 2]", "error_invalid_format"},
        {"   ", "", "success_cleared"},
    };
    for (const Case &c : cases) {
        save(page, QString::fromLatin1(c.typed));
        EXPECT_EQ(readFile(path()), QString::fromLatin1(c.file)) << c.typed;
        EXPECT_EQ(titledText(), msg(c.message)) << c.typed;
    }
    EXPECT_TRUE(titledColour().contains("#cc4caf50")) << titledColour().toStdString(); // cleared by saving: green
    EXPECT_TRUE(engine::Dialogs::isOpen(page));
}

TEST_F(AdvancedRulesTest, CopyPutsExactlyTheExampleOnTheClipboard)
{
    AdvancedRulesPage *page = open();
    page->findChild<QPlainTextEdit *>("advancedEditor")->setPlainText("mine");
    screens::click(page->findChild<QWidget *>("advancedCopyButton"));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, AdvancedRulesPage::exampleText());
    EXPECT_EQ(copied.split('\n').size(), 14);
    EXPECT_FALSE(copied.endsWith('\n'));
    EXPECT_EQ(copied.split('\n').at(4), "    \"port\": [5900, 3389],");
    EXPECT_EQ(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText(), "mine");
    EXPECT_EQ(titledText(), msg("copied"));
}

TEST_F(AdvancedRulesTest, ClearAsksFirst)
{
    writeFile(path(), "[3]");
    AdvancedRulesPage *page = open();
    screens::click(page->findChild<QWidget *>("advancedClearButton"));
    screens::click(ui::dialogButton(msg("cancel")));
    testenv::spin(20);   // a fixed quiet window: a clear would land in it
    EXPECT_EQ(readFile(path()), "[3]");
    EXPECT_EQ(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText(), "[3]");

    screens::click(page->findChild<QWidget *>("advancedClearButton"));
    screens::click(ui::dialogButton(msg("clear_confirm")));
    // The file is emptied on a worker; the message follows it.
    EXPECT_TRUE(testenv::waitUntil([&] { return readFile(path()).isEmpty() && !titledText().isEmpty(); }, 2000));
    EXPECT_TRUE(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText().isEmpty());
    EXPECT_EQ(titledText(), msg("success_cleared"));
    EXPECT_TRUE(titledColour().contains("#ccff9800")) << titledColour().toStdString(); // orange after the clear button
}

TEST_F(AdvancedRulesTest, AFailedWriteSaysSoAndKeepsTheText)
{
    writeFile(CommonUtil::getMydataDirectory() + "/data", "a file where the folder should be");
    AdvancedRulesPage *page = open();
    save(page, "[1]");
    EXPECT_EQ(titledText(), msg("error_save_failed"));
    EXPECT_EQ(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText(), "[1]");
    screens::click(page->findChild<QWidget *>("advancedClearButton"));
    screens::click(ui::dialogButton(msg("clear_confirm")));
    EXPECT_TRUE(testenv::waitUntil([&] { return titledText() == msg("error_clear_failed"); }, 2000));
}

namespace {

// A JSON array of route rules of about bytes bytes.
QByteArray routeRules(qint64 bytes)
{
    QByteArray rules = "[\n";
    for (int i = 0; rules.size() < bytes - 64; ++i)
        rules += "  {\"process_name\": [\"app" + QByteArray::number(i) + "\"], \"outbound\": \"direct\"},\n";
    return rules + "  {\"port\": 1, \"outbound\": \"direct\"}\n]";
}

} // namespace

// Files of megabytes go into the editor and out to the file over several turns,
// the editor held meanwhile with its bar showing; a file past the rule editor's
// limit is not opened: the editor stays empty and held, Save says so with the
// rule editor's message and leaves the file, and Clear still clears it.
TEST_F(AdvancedRulesTest, LargeFilesGoInAndOutOverSeveralTurnsAndTheRuleEditorsLimitHolds)
{
    const QString tooLarge = engine::tr(QStringLiteral("network_acceleration.rule_editor_page.too_large"));
    struct Row {
        const char *what;
        qint64 bytes;
        bool refused;
    } rows[] = {
        {"2 MB", 2 * 1024 * 1024, false},
        {"past the limit", RuleEditorWebsiteTab::kMaxRuleFileBytes + 1024, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray file = routeRules(row.bytes);
        writeFile(path(), file);
        engine::Messages::clearAll();
        AdvancedRulesPage *page = AdvancedRulesPage::open();
        auto *editor = page->findChild<QPlainTextEdit *>("advancedEditor");
        auto *bar = editor->findChild<QProgressBar *>(QStringLiteral("advancedEditorProgress"));
        ASSERT_TRUE(bar);
        int turns = 0;
        bool heldWhileLoading = true;
        bool barWhileLoading = false;
        ASSERT_TRUE(testenv::waitUntil([&] {
            ++turns;
            if (page->loading() && page->findChild<QStackedWidget *>()->currentIndex() == 1) {
                heldWhileLoading = heldWhileLoading && editor->isReadOnly();
                barWhileLoading = barWhileLoading || bar->isVisible();
            }
            return !page->loading();
        }, 60000));
        if (row.refused) {
            EXPECT_TRUE(editor->toPlainText().isEmpty());
            EXPECT_TRUE(editor->isReadOnly());
            EXPECT_EQ(titledText(), tooLarge);
            engine::Messages::clearAll();
            screens::click(page->findChild<QWidget *>("advancedSaveButton"));
            EXPECT_TRUE(testenv::waitUntil([&] { return titledText() == tooLarge; }, 2000));
            EXPECT_EQ(QFileInfo(path()).size(), file.size());
            screens::click(page->findChild<QWidget *>("advancedClearButton"));
            screens::click(ui::dialogButton(msg("clear_confirm")));
            EXPECT_TRUE(testenv::waitUntil([&] { return readFile(path()).isEmpty(); }, 5000));
            EXPECT_TRUE(testenv::waitUntil([&] { return !editor->isReadOnly(); }, 2000)) << "cleared, it takes input again";
        } else {
            EXPECT_GT(turns, 2);
            EXPECT_TRUE(heldWhileLoading);
            EXPECT_TRUE(barWhileLoading);
            EXPECT_FALSE(editor->isReadOnly());
            EXPECT_TRUE(editor->toPlainText() == QString::fromUtf8(file));
            EXPECT_FALSE(editor->document()->isUndoAvailable()) << "loaded as a small file is, with nothing to undo";
            editor->moveCursor(QTextCursor::End);
            editor->insertPlainText("\n");
            EXPECT_TRUE(editor->document()->isUndoAvailable()) << "edits after the load are recorded";
            engine::Messages::clearAll();
            screens::click(page->findChild<QWidget *>("advancedSaveButton"));
            EXPECT_TRUE(editor->isReadOnly()) << "the save held the UI thread till it was written";
            EXPECT_TRUE(bar->isVisible());
            EXPECT_TRUE(testenv::waitUntil([&] { return titledText() == msg("success_saved"); }, 60000));
            EXPECT_FALSE(editor->isReadOnly());
            EXPECT_TRUE(readFile(path()).toUtf8() == file);
        }
        engine::Dialogs::close(page);
        testenv::drainEvents();
    }
}

// Where the dialog fills the window (below 800 px) its Clear and Save buttons run
// along the window's foot: a message there rises above them, never over them.
TEST_F(AdvancedRulesTest, AMessageNeverCoversTheDialogsButtons)
{
    struct Row {
        int width;
        const char *typed;
        const char *message;
    } rows[] = {
        {700, "abc", "error_invalid_json"},
        {700, "[1]", "success_saved"},
        {1000, "{}", "error_invalid_format"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.width);
        screens::window()->resize(row.width, 700);
        testenv::drainEvents();
        AdvancedRulesPage *page = open();
        save(page, QString::fromLatin1(row.typed));
        ASSERT_EQ(titledText(), msg(row.message));
        QWidget *frame = screens::find("titledMessage");
        const QRect message(frame->mapTo(screens::window(), QPoint(0, 0)), frame->size());
        for (const char *name : {"advancedClearButton", "advancedSaveButton"}) {
            auto *button = page->findChild<QWidget *>(name);
            const QRect place(button->mapTo(screens::window(), QPoint(0, 0)), button->size());
            EXPECT_FALSE(message.intersects(place)) << name;
        }
        engine::Dialogs::close(page);
        testenv::drainEvents();
    }
}
