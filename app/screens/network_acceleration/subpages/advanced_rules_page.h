#pragma once
// The advanced rules editor: a JSON array of TUN route rules kept in
// "data/advanced_rules.txt", edited next to an example and a short
// documentation. Saving does not restart the proxy.
#include <QCoro/QCoroTask>
#include <QFrame>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

class AdvancedRulesPage : public QFrame {
    Q_OBJECT
public:
    AdvancedRulesPage();

    // Opens the page over the window: filling it below 800 px, else a 900 by 750 dialog.
    static AdvancedRulesPage *open();

    static QString exampleText();
    bool loading() const { return m_loading; }

    QCoro::Task<> _loadAdvancedRules();
    QCoro::Task<> _saveAdvancedRules();
    QCoro::Task<> _clearAdvancedRules();
    void _copyExample();
    static QString _documentation();

private:
    QWidget *_buildBody();

    bool m_loading = true;
    QStackedWidget *m_stack = nullptr;
    QPlainTextEdit *m_editor = nullptr;
};
