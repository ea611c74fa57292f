#pragma once
// The rule editor's website rules: the rule files of the local HTTP agent (list,
// switch on and off, edit with a one-line generator, create, rename, delete) and
// the built-in rule switches with the final rule.
#include "screens/network_acceleration/subpages/rule_editor_rule_files.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QHash>
#include <QWidget>

class QBoxLayout;
class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QVBoxLayout;
class RuleContentLoader;
class RuleEditorPage;
class SlicedTextEdit;

class RuleEditorWebsiteTab : public QWidget {
    Q_OBJECT
public:
    explicit RuleEditorWebsiteTab(RuleEditorPage *page);

    QStringList ruleNames() const { return m_ruleNames; }
    int selectedEntry() const { return m_selected; }
    QString currentFileName() const { return m_currentFileName; }
    // Larger rule files are refused; files past kLoadAtOnceBytes are read off the
    // UI thread and put in the editor a slice per turn.
    static constexpr qint64 kMaxRuleFileBytes = 16 * 1024 * 1024;
    static constexpr qint64 kLoadAtOnceBytes = 256 * 1024;
    // A large file is still going into the editor; the editor is read-only meanwhile.
    bool isLoadingContent() const;
    // The user changed the rule's text since it was loaded.
    bool contentEdited() const;
    // A load under way stops; the editor keeps what it holds.
    void stopLoadingContent();
    // The loaded file's bytes when they are not UTF-8 (else a null array) and its text as
    // shown; given to a tab built in this one's place, which gets the edited text back
    // without loading the file, so that its Save refuses as this one's would.
    QByteArray notUtf8Bytes() const { return m_loadedNotUtf8 ? m_loadedBytes : QByteArray(); }
    QString notUtf8Text() const { return m_loadedText; }
    void keepNotUtf8(const QByteArray &bytes, const QString &shownText);
    const RuleFiles::EnabledMap &enabledMap() const { return m_enabled; }

    void _loadUserRules();
    void _loadRuleContent(const QString &name);
    void _toggleRuleEnabled(const QString &name);
    void _addNewRule(const QString &name);
    void _deleteRule(const QString &name);
    QCoro::Task<> _saveRuleContent();
    void _clickToAddOneRule();
    void _saveSystemRule(const QString &key, bool value);
    void _showAddRuleDialog();
    QCoro::Task<> _confirmDelete(QString name);
    void selectEntry(int entry);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildListCard();
    QWidget *_buildEditorCard();
    QWidget *_buildSystemCard();
    void _rebuildList();
    void _rebuildSystemCard();
    void _applyWidth();
    void _applyGeneratorWidth();
    bool _refuseName(const QString &name);
    // Remembers the bytes of a loaded file that is not valid UTF-8 (a null array for one that is).
    void _rememberLoaded(const QByteArray &notUtf8Bytes);
    // Ends any load under way and gives the editor back.
    void _stopLoading();

    RuleEditorPage *m_page;
    QString m_rulesDir;
    QStringList m_ruleNames;
    RuleFiles::EnabledMap m_enabled;
    int m_selected = 0;
    QString m_currentFileName;
    bool m_loadedNotUtf8 = false;
    bool m_tooLarge = false;
    RuleContentLoader *m_loader = nullptr;
    QByteArray m_loadedBytes;
    QString m_loadedText;
    QHash<QString, bool> m_switches;
    bool m_wide = true;

    QWidget *m_warning = nullptr;
    QVBoxLayout *m_outer = nullptr;
    QVBoxLayout *m_scrolled = nullptr;
    QBoxLayout *m_row = nullptr;
    QFrame *m_listCard = nullptr;
    QVBoxLayout *m_list = nullptr;
    QStackedWidget *m_cards = nullptr;
    QLineEdit *m_nameField = nullptr;
    SlicedTextEdit *m_contentField = nullptr;
    QLineEdit *m_generatorValue = nullptr;
    QComboBox *m_generatorType = nullptr;
    QComboBox *m_generatorAction = nullptr;
    QBoxLayout *m_generatorRow = nullptr;
    QWidget *m_generatorBox = nullptr;
    QComboBox *m_finalRule = nullptr;
    QWidget *m_systemCard = nullptr;
};
