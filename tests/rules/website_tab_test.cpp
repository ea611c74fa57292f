// Website rules: the rules folder, the enabled set, the generator, saving and
// renaming, new and deleted files, and the built-in switches.
#include "rules_fixture.h"

#include "controllers/translation_controller.h"
#include "engine/theme.h"
#include "screens/network_acceleration/subpages/rule_editor_rule_files.h"
#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"
#include "support/file_size_limit.h"
#include "utils/server_core_manage.h"
#include "widgets/sliced_text_edit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QProgressBar>
#include <QTest>
#include <QComboBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

#include <algorithm>

class WebsiteRulesTest : public RulesTest {
protected:
    RuleEditorWebsiteTab *openTab()
    {
        openPage();
        screens::click(child(QStringLiteral("ruleTab_1")));
        return child<RuleEditorWebsiteTab>(QStringLiteral("websiteRulesTab"));
    }
    QString kenable() const { return AppSetting::getUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("<absent>")); }
    QString ruleFile(const QString &name) const { return readFile(rulesDir() + '/' + name + ".txt"); }
    bool toggledOn(int entry) const { return child(QStringLiteral("ruleToggle_%1").arg(entry))->property("enabled_rule").toBool(); }
};

TEST_F(WebsiteRulesTest, AnEmptyFolderGetsTheSampleFileSwitchedOff)
{
    RuleEditorWebsiteTab *tab = openTab();
    EXPECT_EQ(tab->ruleNames(), QStringList{"Customized"});
    EXPECT_EQ(ruleFile("Customized"), QString::fromUtf8(ServerCoreManager::seedRulesText()));
    EXPECT_EQ(ruleFile("Customized").count('\n'), 3);
    EXPECT_FALSE(toggledOn(1));
    EXPECT_EQ(tab->selectedEntry(), 0);
}

TEST_F(WebsiteRulesTest, AFolderWithOnlyOtherFilesGetsNoSample)
{
    writeFile(rulesDir() + "/notes.md", "x");
    RuleEditorWebsiteTab *tab = openTab();
    EXPECT_TRUE(tab->ruleNames().isEmpty());
    EXPECT_FALSE(QFile::exists(rulesDir() + "/Customized.txt"));
}

TEST_F(WebsiteRulesTest, EnabledSetPiecesAreTrimmedAndSwitchingOffTheLastStoresEmpty)
{
    writeFile(rulesDir() + "/a.txt", "");
    writeFile(rulesDir() + "/b.txt", "");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("x#*# b"));
    openTab();
    EXPECT_FALSE(toggledOn(1));
    EXPECT_TRUE(toggledOn(2));
    screens::click(child(QStringLiteral("ruleToggle_2")));
    EXPECT_EQ(kenable(), QString());
    EXPECT_FALSE(toggledOn(2));
    screens::click(child(QStringLiteral("ruleToggle_1")));
    screens::click(child(QStringLiteral("ruleToggle_2")));
    EXPECT_EQ(kenable(), "a#*#b");
}

TEST_F(WebsiteRulesTest, GeneratorLines)
{
    struct Case {
        const char *type, *value, *action, *line;
    } cases[] = {
        {"DOMAIN-SUFFIX", "https://www.example.com/path?q=1", "DIRECT", "DOMAIN-SUFFIX,www.example.com,DIRECT"},
        {"URL", "https://www.example.com/path?q=1", "DIRECT", "URL,https://www.example.com/path?q=1,DIRECT"},
        {"IP-CIDR", " 10.0.0.0/8 ", "REJECT", "IP-CIDR,10.0.0.0/8,REJECT"},
        {"DOMAIN-MATCH", "http://", "PROXY", "DOMAIN-MATCH,http://,PROXY"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RuleFiles::generatorLine(c.type, c.value, c.action), QString::fromLatin1(c.line)) << c.value;
    EXPECT_EQ(RuleFiles::appendLine(QString(), "L"), "L");
    EXPECT_EQ(RuleFiles::appendLine("A\n", "L"), "A\n\nL");
    EXPECT_EQ(RuleFiles::appendLine("A", "L"), "A\nL");
}

// A large file goes into the editor in slices of whole lines near the size asked
// for: never past the last line break within it, however long the line after.
TEST_F(WebsiteRulesTest, LoadingSlicesAreWholeLinesOfAboutTheWantedSize)
{
    const QString lines = QStringLiteral("ab\ncd\nef\n");
    const QString longLine = QStringLiteral("a\n") + QString(5000, QLatin1Char('x')) + QStringLiteral("\nb\n");
    struct Case {
        const QString &text;
        qsizetype from, wanted, end;
    } cases[] = {
        {lines, 0, 4, 3},                      // the last break within
        {lines, 0, 6, 6},                      // a break right at the reach
        {lines, 0, 1, 3},                      // none within: the next one
        {lines, 0, 0, 3},                      // nothing wanted still moves on
        {lines, 3, 6, 9},                      // up to the end
        {lines, 6, 100, 9},                    // past the end
        {longLine, 0, 100, 2},                 // a long line waits for a slice of its own
        {longLine, 2, 100, 5003},              // which is that line whole
        {QStringLiteral("abcdef"), 0, 2, 6},   // no break at all: the rest
    };
    for (const Case &c : cases)
        EXPECT_EQ(SlicedTextEdit::sliceEnd(c.text, c.from, c.wanted), c.end) << c.from << " " << c.wanted;
}

TEST_F(WebsiteRulesTest, GeneratorButtonAppendsToTheEditorOnly)
{
    writeFile(rulesDir() + "/a.txt", "");
    openTab();
    screens::click(child(QStringLiteral("ruleEntry_1")));
    child<QComboBox>("generatorAction")->setCurrentText("DIRECT");
    child<QLineEdit>("generatorValue")->setText("https://ip.example.cn/x");
    screens::click(child(QStringLiteral("generatorAdd")));
    EXPECT_EQ(child<QPlainTextEdit>("ruleContentField")->toPlainText(), "DOMAIN-SUFFIX,ip.example.cn,DIRECT");
    EXPECT_TRUE(child<QLineEdit>("generatorValue")->text().isEmpty());
    EXPECT_EQ(ruleFile("a"), QString());
}

TEST_F(WebsiteRulesTest, SavingWithANewNameAndTextMovesTheFile)
{
    writeFile(rulesDir() + "/a.txt", "old\n");
    RuleEditorWebsiteTab *tab = openTab();
    screens::click(child(QStringLiteral("ruleEntry_1")));
    EXPECT_EQ(child<QPlainTextEdit>("ruleContentField")->toPlainText(), "old\n");
    child<QLineEdit>("ruleNameField")->setText(" renamed ");
    child<QPlainTextEdit>("ruleContentField")->setPlainText("DOMAIN-SUFFIX,x.com,PROXY");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(tab->ruleNames(), QStringList{"renamed"});
    EXPECT_EQ(ruleFile("renamed"), "DOMAIN-SUFFIX,x.com,PROXY");
    EXPECT_FALSE(QFile::exists(rulesDir() + "/a.txt"));
    EXPECT_EQ(tab->currentFileName(), "renamed");
    EXPECT_EQ(tab->selectedEntry(), 1);
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.save_success"));
}

// Only a final ".txt", in any letter case, is cut from a file name, and a name opens
// the file it came from.
TEST_F(WebsiteRulesTest, RuleNamesLoseOnlyTheirFinalTxtAndOpenTheirOwnFile)
{
    writeFile(rulesDir() + "/MyRules.txt.txt", "double");
    writeFile(rulesDir() + "/X.TXT", "upper");
    writeFile(rulesDir() + "/a.txt.md", "not a rule file");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("X"));
    RuleEditorWebsiteTab *tab = openTab();
    ASSERT_EQ(tab->ruleNames(), (QStringList{"MyRules.txt", "X"}));
    screens::click(child(QStringLiteral("ruleEntry_1")));
    EXPECT_EQ(child<QPlainTextEdit>("ruleContentField")->toPlainText(), "double");
    screens::click(child(QStringLiteral("ruleEntry_2")));
    EXPECT_EQ(child<QLineEdit>("ruleNameField")->text(), "X");
    EXPECT_EQ(child<QPlainTextEdit>("ruleContentField")->toPlainText(), "upper");
    child<QPlainTextEdit>("ruleContentField")->setPlainText("upper, saved");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(readFile(rulesDir() + "/X.TXT"), "upper, saved");
    EXPECT_FALSE(QFile::exists(rulesDir() + "/X.txt"));
    EXPECT_EQ(ServerCoreManager::getUserActionFromFileName("X"), "upper, saved");

    // Typed names are trimmed and a typed ".txt" is the file's own suffix, not part of its name.
    tab->_addNewRule(QStringLiteral("  New.TXT "));
    EXPECT_TRUE(QFile::exists(rulesDir() + "/New.txt"));
    EXPECT_EQ(tab->ruleNames(), (QStringList{"MyRules.txt", "New", "X"}));
    EXPECT_EQ(child<QLineEdit>("ruleNameField")->text(), "New");
    tab->_addNewRule(QStringLiteral("MyRules.txt"));
    EXPECT_TRUE(QFile::exists(rulesDir() + "/MyRules.txt"));
    EXPECT_EQ(readFile(rulesDir() + "/MyRules.txt.txt"), "double");
    EXPECT_EQ(tab->ruleNames(), (QStringList{"MyRules", "MyRules.txt", "New", "X"}));
    engine::Messages::clearAll();
    tab->_addNewRule(QStringLiteral("New.txt"));
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.rule_exists"));
}

TEST_F(WebsiteRulesTest, AFileNamedOnlyTxtIsNoRule)
{
    writeFile(rulesDir() + "/.txt", "DOMAIN,hidden.example,PROXY\n");
    writeFile(rulesDir() + "/.TXT", "");
    writeFile(rulesDir() + "/a.txt", "");
    // Nothing is enabled: an empty name would match the empty set and show as on.
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QString());
    RuleEditorWebsiteTab *tab = openTab();
    EXPECT_EQ(tab->ruleNames(), QStringList{"a"});
    EXPECT_FALSE(toggledOn(1));
    EXPECT_EQ(child(QStringLiteral("ruleToggle_2")), nullptr);
}

TEST_F(WebsiteRulesTest, RenamingAFileKeepsItsSwitch)
{
    writeFile(rulesDir() + "/a.txt", "A");
    writeFile(rulesDir() + "/b.txt", "B");
    writeFile(rulesDir() + "/c.txt", "C");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("a#*#c"));
    RuleEditorWebsiteTab *tab = openTab();
    screens::click(child(QStringLiteral("ruleEntry_1")));
    child<QLineEdit>("ruleNameField")->setText("z");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(tab->ruleNames(), (QStringList{"b", "c", "z"}));
    EXPECT_EQ(kenable(), "z#*#c");
    EXPECT_TRUE(toggledOn(3));
    EXPECT_FALSE(toggledOn(1));

    // A switched-off file stays off under its new name.
    screens::click(child(QStringLiteral("ruleEntry_1")));
    child<QLineEdit>("ruleNameField")->setText("y");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(tab->ruleNames(), (QStringList{"c", "y", "z"}));
    EXPECT_EQ(kenable(), "z#*#c");
    EXPECT_FALSE(toggledOn(2));
}

// On a full disk a rename, a rule switch and a built-in switch each leave the
// files and the stored state as they were, show that state, and say so.
TEST_F(WebsiteRulesTest, OnAFullDiskRenamesAndSwitchesChangeNothingAndSaySo)
{
    const QByteArray rules = QByteArray("DOMAIN-SUFFIX,example.com,PROXY\n").repeated(4);
    writeFile(rulesDir() + "/a.txt", rules);
    writeFile(rulesDir() + "/b.txt", "B");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("a"));
    RuleEditorWebsiteTab *tab = openTab();
    const QString failed = engine::tr("network_acceleration.rule_editor_page.save_failed");
    testenv::FileSizeLimit limit(16);
    ASSERT_TRUE(limit.ok());

    screens::click(child(QStringLiteral("ruleEntry_1")));
    child<QLineEdit>("ruleNameField")->setText("z");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(bottomMessage(), failed);
    EXPECT_EQ(ruleFile("a"), QString::fromUtf8(rules));
    EXPECT_FALSE(QFile::exists(rulesDir() + "/z.txt"));
    EXPECT_EQ(kenable(), "a");
    EXPECT_EQ(tab->currentFileName(), "a");

    engine::Messages::clearAll();
    screens::click(child(QStringLiteral("ruleToggle_1")));
    EXPECT_EQ(bottomMessage(), failed);
    EXPECT_EQ(kenable(), "a");
    EXPECT_TRUE(toggledOn(1));

    engine::Messages::clearAll();
    auto *ads = child<QCheckBox>("systemSwitch_blockads");
    ASSERT_TRUE(ads->isChecked());
    screens::click(ads);
    EXPECT_EQ(bottomMessage(), failed);
    EXPECT_FALSE(AppSetting::isConfigExist("blockads"));
    EXPECT_TRUE(child<QCheckBox>("systemSwitch_blockads")->isChecked());
}

TEST_F(WebsiteRulesTest, RenamingOntoAnotherFileChangesNothing)
{
    writeFile(rulesDir() + "/a.txt", "A");
    writeFile(rulesDir() + "/b.txt", "B");
    openTab();
    screens::click(child(QStringLiteral("ruleEntry_1")));
    child<QLineEdit>("ruleNameField")->setText("b");
    child<QPlainTextEdit>("ruleContentField")->setPlainText("changed");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.rule_exists"));
    EXPECT_EQ(ruleFile("a"), "A");
    EXPECT_EQ(ruleFile("b"), "B");
}

// A name must stay inside the rules folder and hold no "#*#", which the enabled
// set would split into two names.
TEST_F(WebsiteRulesTest, TypedNamesMustStayInsideTheRulesFolder)
{
    RuleEditorWebsiteTab *tab = openTab();
    for (const char *name : {"../escape", "sub/x", "a\\b", "   ", "work#*#home"}) {
        engine::Messages::clearAll();
        tab->_addNewRule(QString::fromLatin1(name));
        EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.invalid_rule_name")) << name;
    }
    EXPECT_FALSE(QFile::exists(CommonUtil::getMydataDirectory() + "/escape.txt"));
    EXPECT_FALSE(QFile::exists(rulesDir() + "/work#*#home.txt"));
    EXPECT_EQ(tab->ruleNames(), QStringList{"Customized"});

    screens::click(child(QStringLiteral("ruleEntry_1")));
    child<QLineEdit>("ruleNameField")->setText("../../outside");
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.invalid_rule_name"));
    EXPECT_TRUE(QFile::exists(rulesDir() + "/Customized.txt"));
    EXPECT_FALSE(QFile::exists(CommonUtil::getMydataDirectory() + "/../outside.txt"));
}

// Saves that could not keep a rule file whole: each shows its message and leaves
// the files as they were. A file that is not UTF-8 text is saved only unchanged,
// and then with its own bytes.
TEST_F(WebsiteRulesTest, ASaveThatCannotKeepTheFileWholeSaysWhyAndChangesNothing)
{
    const QByteArray latin1("DOMAIN-SUFFIX,caf\xe9.example,PROXY\n");
    struct Case {
        const char *what;
        QByteArray stored;                   // a.txt before the save
        std::function<void()> edit;          // after a.txt is selected
        const char *message;                 // the bottom message's key
        const char *file;                    // the file checked afterwards
        QByteArray expected;                 // its bytes ("<missing>" when it must not exist)
    };
    const QList<Case> cases = {
        {"renamed to a name holding the separator", "A",
         [this] { child<QLineEdit>("ruleNameField")->setText("x#*#y"); }, "invalid_rule_name", "a", "A"},
        {"the file became a folder", "A",
         [] {
             QFile::remove(rulesDir() + "/a.txt");
             QDir().mkpath(rulesDir() + "/a.txt");
             writeFile(rulesDir() + "/a.txt/inside", "x");
         },
         "save_failed", "a.txt/inside", "x"},
        {"renamed to a name too long for the file system", "A",
         [this] { child<QLineEdit>("ruleNameField")->setText(QString(300, 'n')); }, "save_failed", "a", "A"},
        {"a Latin-1 file edited", latin1, [] {}, "not_utf8", "a", latin1},
        {"a Latin-1 file renamed unchanged", latin1,
         [this] {
             child<QPlainTextEdit>("ruleContentField")->setPlainText(child<QPlainTextEdit>("ruleContentField")->toPlainText());
             child<QLineEdit>("ruleNameField")->setText("b");
         },
         "save_success", "b", latin1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(rulesDir()).removeRecursively();
        writeFile(rulesDir() + "/a.txt", c.stored);
        openTab();
        screens::click(child(QStringLiteral("ruleEntry_1")));
        auto *content = child<QPlainTextEdit>("ruleContentField");
        const bool editsText = QByteArray(c.message) != "save_success";
        if (editsText)
            content->setPlainText(content->toPlainText() + "DOMAIN-SUFFIX,x.example,PROXY");
        c.edit();
        engine::Messages::clearAll();
        screens::click(child(QStringLiteral("ruleSaveButton")));
        EXPECT_EQ(bottomMessage(), engine::tr(QStringLiteral("network_acceleration.rule_editor_page.") + c.message));
        QFile file(rulesDir() + '/' + c.file + (QByteArray(c.file).contains('/') ? "" : ".txt"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.expected);
        // No temporary file is left behind.
        for (const QString &entry : QDir(rulesDir()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            EXPECT_TRUE(entry == "a.txt" || entry == "b.txt") << entry.toStdString();
        delete m_page.data();
        testenv::drainEvents();
    }
}

TEST_F(WebsiteRulesTest, NewRuleDialogCreatesAndSelectsAnEmptyFile)
{
    RuleEditorWebsiteTab *tab = openTab();
    screens::click(child(QStringLiteral("addRuleButton")));
    auto *field = screens::find<QLineEdit>("addRuleField");
    ASSERT_NE(field, nullptr);
    screens::click(screens::find("addRuleConfirm"));
    EXPECT_TRUE(engine::Dialogs::isOpen(field)); // an empty name does nothing
    field->setText("Work");
    screens::click(screens::find("addRuleConfirm"));
    EXPECT_FALSE(engine::Dialogs::isOpen(field));
    EXPECT_EQ(ruleFile("Work"), QString());
    EXPECT_EQ(tab->ruleNames().at(tab->selectedEntry() - 1), "Work");
    EXPECT_EQ(child<QLineEdit>("ruleNameField")->text(), "Work");

    tab->_addNewRule("Work");
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.rule_exists"));
}

TEST_F(WebsiteRulesTest, ADeletedEnabledNameStaysEnabledUntilTheNextSwitch)
{
    writeFile(rulesDir() + "/a.txt", "");
    writeFile(rulesDir() + "/b.txt", "");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("a"));
    RuleEditorWebsiteTab *tab = openTab();
    screens::click(child(QStringLiteral("ruleDelete_1")));
    screens::click(ui::dialogButton(engine::tr("network_acceleration.rule_editor_page.delete")));
    EXPECT_TRUE(testenv::waitUntil([&] { return tab->ruleNames() == QStringList{"b"}; }, 2000));
    EXPECT_EQ(tab->selectedEntry(), 0);
    tab->_addNewRule("a");
    EXPECT_TRUE(toggledOn(1));

    tab->_deleteRule("a");
    screens::click(child(QStringLiteral("ruleToggle_1"))); // b on: the set is rewritten from the list
    EXPECT_EQ(kenable(), "b");
    tab->_addNewRule("a");
    EXPECT_FALSE(toggledOn(1));
}

TEST_F(WebsiteRulesTest, BuiltInSwitchesAndTheFinalRuleAreStored)
{
    openTab();
    auto *ads = child<QCheckBox>("systemSwitch_blockads");
    ASSERT_NE(ads, nullptr);
    EXPECT_TRUE(ads->isChecked());
    EXPECT_FALSE(child<QCheckBox>("systemSwitch_proxyjp")->isChecked());
    screens::click(ads);
    EXPECT_FALSE(AppSetting::getUserBoolConfig("blockads", true));
    auto *final = child<QComboBox>("finalRuleCombo");
    EXPECT_EQ(final->currentText(), "DIRECT");
    final->setCurrentIndex(1);
    emit final->activated(1);
    EXPECT_TRUE(AppSetting::getUserBoolConfig("proxyfinal", false));
    EXPECT_EQ(child<QComboBox>("finalRuleCombo")->currentText(), "PROXY");
}

TEST_F(WebsiteRulesTest, AVanishedSelectedFileFallsBackToTheBuiltInEntry)
{
    writeFile(rulesDir() + "/a.txt", "");
    writeFile(rulesDir() + "/b.txt", "B");
    RuleEditorWebsiteTab *tab = openTab();
    screens::click(child(QStringLiteral("ruleEntry_2")));
    EXPECT_EQ(child<QPlainTextEdit>("ruleContentField")->toPlainText(), "B");
    QFile::remove(rulesDir() + "/b.txt");
    tab->_loadUserRules();
    EXPECT_EQ(tab->selectedEntry(), 0);
    EXPECT_EQ(tab->ruleNames(), QStringList{"a"});
}

// The generator's four controls stand in one row from 600 px of the box's own
// width, in two rows below; each width is judged once the box has it.
TEST_F(WebsiteRulesTest, TheGeneratorIsOneRowFromSixHundredPixelsOfItsBox)
{
    writeFile(rulesDir() + "/a.txt", "");
    openTab();
    screens::click(child(QStringLiteral("ruleEntry_1")));
    QWidget *box = child(QStringLiteral("ruleGeneratorBox"));
    ASSERT_NE(box, nullptr);
    int sawOneRow = 0, sawTwoRows = 0;
    for (const int width : {1000, 820, 1000, 700, 1200, 860, 840}) {
        m_page->setGeometry(0, 0, width, 740);
        testenv::drainEvents();
        const bool oneRow = child("generatorType")->y() == child("generatorAction")->y();
        EXPECT_EQ(oneRow, box->width() >= 600) << "page " << width << ", box " << box->width();
        (oneRow ? sawOneRow : sawTwoRows)++;
    }
    EXPECT_GT(sawOneRow, 0);
    EXPECT_GT(sawTwoRows, 0);
}

namespace {

// A block list of about the given size, one rule a line; with notUtf8 one line holds a stray byte.
QByteArray blockList(qint64 bytes, bool notUtf8 = false)
{
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "DOMAIN-SUFFIX,ads" + QByteArray::number(i) + ".tracker.example,REJECT\n";
    if (notUtf8)
        text.replace(text.size() / 2, 1, "\xff");
    return text;
}

} // namespace

// A block list of megabytes is read off the UI thread and goes into the editor
// over several turns, read-only until it is whole: a save meanwhile writes
// nothing, and opening another file stops it. Bytes that are not UTF-8 are kept.
TEST_F(WebsiteRulesTest, LargeFilesGoIntoTheEditorOverSeveralTurns)
{
    for (const bool notUtf8 : {false, true}) {
        SCOPED_TRACE(notUtf8);
        const QByteArray big = blockList(3 * 1024 * 1024, notUtf8);
        writeFile(rulesDir() + "/big.txt", big);
        writeFile(rulesDir() + "/small.txt", "DOMAIN-SUFFIX,a.example,PROXY\n");
        RuleEditorWebsiteTab *tab = openTab();
        auto *field = child<QPlainTextEdit>("ruleContentField");
        screens::click(child(QStringLiteral("ruleEntry_1")));
        EXPECT_TRUE(tab->isLoadingContent());
        EXPECT_TRUE(field->isReadOnly());
        EXPECT_LT(field->document()->characterCount(), big.size() / 2);
        screens::click(child(QStringLiteral("ruleSaveButton")));
        EXPECT_EQ(readFile(rulesDir() + "/big.txt").toUtf8().size(), QString::fromUtf8(big).toUtf8().size());
        int turns = 0;
        ASSERT_TRUE(testenv::waitUntil([&] {
            ++turns;
            return !tab->isLoadingContent();
        }, 60000));
        EXPECT_GT(turns, 2);
        EXPECT_FALSE(field->isReadOnly());
        EXPECT_EQ(field->toPlainText(), QString::fromUtf8(big));
        // Saved unchanged, the file keeps its own bytes.
        screens::click(child(QStringLiteral("ruleSaveButton")));
        QFile saved(rulesDir() + "/big.txt");
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), big);

        // Another file chosen while one is loading shows only its own text.
        screens::click(child(QStringLiteral("ruleEntry_1")));
        ASSERT_TRUE(tab->isLoadingContent());
        screens::click(child(QStringLiteral("ruleEntry_2")));
        EXPECT_FALSE(tab->isLoadingContent());
        testenv::spin(300);   // a fixed quiet window: the first file's late text would land in it
        EXPECT_EQ(field->toPlainText(), "DOMAIN-SUFFIX,a.example,PROXY\n");
        delete m_page.data();
        QDir(rulesDir()).removeRecursively();
    }
}

// Past the limit a file is not opened: the editor stays empty and read-only, and
// Save refuses rather than write the empty editor over it.
TEST_F(WebsiteRulesTest, AFilePastTheLimitIsRefused)
{
    const QByteArray over = blockList(RuleEditorWebsiteTab::kMaxRuleFileBytes + 1).left(RuleEditorWebsiteTab::kMaxRuleFileBytes + 1);
    writeFile(rulesDir() + "/huge.txt", over);
    RuleEditorWebsiteTab *tab = openTab();
    auto *field = child<QPlainTextEdit>("ruleContentField");
    screens::click(child(QStringLiteral("ruleEntry_1")));
    EXPECT_FALSE(tab->isLoadingContent());
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.too_large"));
    engine::Messages::clearAll();
    screens::click(child(QStringLiteral("ruleSaveButton")));
    EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.too_large"));
    EXPECT_EQ(QFileInfo(rulesDir() + "/huge.txt").size(), over.size());
}

// A paste of megabytes goes in over several turns, in place of the selection:
// meanwhile the field takes no input (a key or a click lands nowhere) and a bar
// over its top shows how far it is; the whole text then saves over several turns,
// the field held again, and the file holds exactly what the field shows.
TEST_F(WebsiteRulesTest, ALargePasteGoesInAndOutOverSeveralTurnsWithTheFieldHeld)
{
    const QString pasted = QString::fromUtf8(blockList(2 * 1024 * 1024));
    struct Row {
        const char *what;
        QByteArray file;
        int selectFrom, selectTo; // the selection the paste replaces
        QString expected;
    } rows[] = {
        {"into an empty file", "", 0, 0, pasted},
        {"over a selection", "DOMAIN,a.example,PROXY\nDOMAIN,b.example,PROXY\nDOMAIN,c.example,PROXY\n", 23, 46,
         "DOMAIN,a.example,PROXY\n" + pasted + "DOMAIN,c.example,PROXY\n"},
    };
    QGuiApplication::clipboard()->setText(pasted);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        writeFile(rulesDir() + "/big.txt", row.file);
        openTab();
        screens::click(child(QStringLiteral("ruleEntry_1")));
        auto *field = child<QPlainTextEdit>("ruleContentField");
        ASSERT_TRUE(testenv::waitUntil([&] { return !field->isReadOnly(); }, 5000));
        QTextCursor selection(field->document());
        selection.setPosition(row.selectFrom);
        selection.setPosition(row.selectTo, QTextCursor::KeepAnchor);
        field->setTextCursor(selection);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(field->isReadOnly()) << "the paste held the UI thread till it was in";
        auto *bar = field->findChild<QProgressBar *>(QStringLiteral("ruleContentFieldProgress"));
        ASSERT_TRUE(bar);
        EXPECT_TRUE(bar->isVisible());
        QTest::keyClick(field, Qt::Key_X);
        QTest::mouseClick(field->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
        int turns = 0;
        ASSERT_TRUE(testenv::waitUntil([&] {
            ++turns;
            return !field->isReadOnly();
        }, 60000));
        EXPECT_GT(turns, 2);
        EXPECT_FALSE(bar->isVisible());
        EXPECT_TRUE(field->toPlainText() == row.expected) << "what the paste left: " << field->document()->characterCount() << " characters";

        screens::click(child(QStringLiteral("ruleSaveButton")));
        EXPECT_TRUE(field->isReadOnly()) << "the save held the UI thread till it was written";
        EXPECT_TRUE(bar->isVisible());
        ASSERT_TRUE(testenv::waitUntil([&] { return !field->isReadOnly(); }, 60000));
        EXPECT_TRUE(readFile(rulesDir() + "/big.txt") == row.expected);
        EXPECT_EQ(bottomMessage(), engine::tr("network_acceleration.rule_editor_page.save_success"));
        delete m_page.data();
        QDir(rulesDir()).removeRecursively();
    }
}

// In the dark theme as in the light one, a rule's box stands out from its row at
// 3:1, ticked or not, on the selected row's tint as on the surface.
TEST_F(WebsiteRulesTest, TheRuleBoxesStandOutFromTheirRowsInBothThemes)
{
    const engine::Theme saved = engine::AppTheme::current();
    const auto restore = qScopeGuard([saved] { engine::AppTheme::instance().setTheme(saved); });
    writeFile(rulesDir() + "/a.txt", "");
    writeFile(rulesDir() + "/b.txt", "");
    AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), QStringLiteral("b"));
    // The box's strongest pixel against the ground its row paints.
    const auto boxContrast = [this](int entry, const QColor &ground) {
        auto *toggle = child<QToolButton>(QStringLiteral("ruleToggle_%1").arg(entry));
        const QImage image = toggle->icon().pixmap(toggle->iconSize()).toImage();
        double best = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 255)
                    best = std::max(best, engine::contrastRatio(c, ground));
            }
        return best;
    };
    for (const engine::Theme &theme : {engine::ThemeBuilder::dark(saved.scheme), engine::ThemeBuilder::light(saved.scheme),
                                       engine::ThemeBuilder::dark(QStringLiteral("jungle"))}) {
        engine::AppTheme::instance().setTheme(theme);
        openTab();
        screens::click(child(QStringLiteral("ruleEntry_1")));
        const QColor tint = theme.tint(theme.primary);
        for (const auto &[entry, ground] : {std::pair{1, tint}, std::pair{2, theme.surface}})
            EXPECT_GE(boxContrast(entry, ground), 3.0) << theme.scheme.toStdString() << int(theme.mode) << " entry " << entry;
        delete m_page.data();
    }
}

// The sample file reads in the interface's language in the list; the file and its switch keep the name.
TEST_F(WebsiteRulesTest, TheSampleFileIsNamedInTheInterfaceLanguage)
{
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const auto back = qScopeGuard([translations] { testenv::await(translations->changeLocale(QStringLiteral("en_US"))); });
    testenv::await(translations->changeLocale(QStringLiteral("zh_CN")));
    RuleEditorWebsiteTab *tab = openTab();
    EXPECT_EQ(tab->ruleNames(), QStringList{"Customized"});
    EXPECT_EQ(child<QPushButton>(QStringLiteral("ruleEntry_1"))->text(), QString::fromUtf8("自定义"));
    screens::click(child(QStringLiteral("ruleToggle_1")));
    EXPECT_EQ(kenable(), "Customized");
}
