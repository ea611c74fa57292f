#pragma once
// The rule editor's app rules: pick one of the three application lists, add a
// name (typed or chosen in a file dialog), remove one, restore a list's default.
#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class RuleEditorPage;

class RuleEditorAppTab : public QWidget {
    Q_OBJECT
public:
    explicit RuleEditorAppTab(RuleEditorPage *page);

    void rebuild();
    void selectList(int type);

    void _removeApp(int index);
    void _showAddAppDialog();
    QCoro::Task<> _browseForApp(QLineEdit *field);
    void _showAppNameHelp();
    QCoro::Task<> _showRestoreDefaultDialog(int type);

private:
    void _addFromDialog(QWidget *dialog, QLineEdit *field);

    RuleEditorPage *m_page;
    QList<QPushButton *> m_typeEntries;
    QLabel *m_listTitle = nullptr;
    QVBoxLayout *m_list = nullptr;
    QWidget *m_listHolder = nullptr;
    QScrollArea *m_listScroll = nullptr;
    QToolButton *m_addButton = nullptr;
};
