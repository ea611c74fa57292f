// The advanced rules dialog: what it saves, refuses and clears, and the example it copies.
#include "rules_fixture.h"

#include "screens/network_acceleration/subpages/advanced_rules_page.h"

#include <QClipboard>
#include <QGuiApplication>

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
        testenv::spin(10);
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
    testenv::spin(20);
    EXPECT_EQ(readFile(path()), "[3]");
    EXPECT_EQ(page->findChild<QPlainTextEdit *>("advancedEditor")->toPlainText(), "[3]");

    screens::click(page->findChild<QWidget *>("advancedClearButton"));
    screens::click(ui::dialogButton(msg("clear_confirm")));
    EXPECT_TRUE(testenv::waitUntil([&] { return readFile(path()).isEmpty(); }, 2000));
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
