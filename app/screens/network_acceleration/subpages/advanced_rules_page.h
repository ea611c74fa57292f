#pragma once
// The advanced rules editor: a JSON array of TUN route rules kept in
// "data/advanced_rules.txt", edited next to an example and a short
// documentation. Saving does not restart the proxy.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>

class QLabel;
class SlicedTextEdit;
class QStackedWidget;

class AdvancedRulesPage : public QFrame {
    Q_OBJECT
public:
    AdvancedRulesPage();

    // Opens the page over the window: filling it below 800 px, else a 900 by 750 dialog.
    static AdvancedRulesPage *open();

    static QString exampleText();
    // Until the file's text is all in the editor.
    bool loading() const { return m_loading; }

    QCoro::Task<> _loadAdvancedRules();
    QCoro::Task<> _saveAdvancedRules();
    QCoro::Task<> _clearAdvancedRules();
    void _copyExample();
    static QString _documentation();

private:
    QWidget *_buildBody();
    void _showTooLarge();

    bool m_loading = true;
    // The file is past the rule editor's limit: shown empty, never saved over.
    bool m_tooLarge = false;
    QStackedWidget *m_stack = nullptr;
    SlicedTextEdit *m_editor = nullptr;
};
