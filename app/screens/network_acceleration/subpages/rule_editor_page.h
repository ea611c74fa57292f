#pragma once
// The rule editor: app rules, website rules and TUN rules on three tabs. The tab
// labels number the rule layers in the order the current proxy mode applies them;
// in global mode no rule applies, so every tab opens with a warning.
#include "utils/app_rule_manager.h"
#include "widgets/page_memory.h"

#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLayout;
class QLabel;
class QStackedWidget;
class RuleEditorAppTab;
class RuleEditorTunTab;
class RuleEditorWebsiteTab;

class RuleEditorPage : public QWidget, public KeepsViewState {
    Q_OBJECT
public:
    explicit RuleEditorPage(QWidget *parent = nullptr);

    // The tab shown, the app list and the website rule selected; restored, an
    // edited rule's text is not loaded over again (PageMemory gives it back).
    QVariantMap viewState() const override;
    void restoreViewState(const QVariantMap &state) override;

    // The rule-layer number of tab 0..2 for a proxy mode, 0 for none.
    static int badgeNumber(const QString &proxyMode, int tab);

    QString proxyMode() const { return m_proxyMode; }
    bool globalMode() const { return m_globalMode; }
    int currentTab() const;
    void selectTab(int index);

    // The selected app list (an AppRuleType).
    int appTabIndex() const { return m_appTabIndex; }
    void setAppTabIndex(int index);
    AppRuleManager &appRuleManager() { return m_appRules; }

    // The banner while global mode is on, else an empty widget of zero size.
    QWidget *_buildGlobalModeWarning(QWidget *parent) const;
    // Asks a running proxy to restart with the changed rules; a restart that fails is shown.
    static void _applyRuleChanges();
    // A rule or switch the store refused: said once, the same way by every tab.
    static void _showSaveFailed();
    // Empties a rebuilt layout: its widgets lose their names at once and go at the next turn
    // of the event loop, since the button that asked for the rebuild may be among them.
    static void clearLayout(QLayout *layout);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _loadProxyMode();
    QCoro::Task<> _loadApps();
    QAbstractButton *_buildTabLabel(const QString &title, int index);
    void _rebuildTabLabels();

    AppRuleManager m_appRules;
    QString m_proxyMode = QStringLiteral("tun");
    bool m_globalMode = false;
    int m_appRuleMode = 0;
    int m_appTabIndex = 0;

    QHBoxLayout *m_tabRow = nullptr;
    QList<QAbstractButton *> m_tabButtons;
    QStackedWidget *m_stack = nullptr;
    RuleEditorAppTab *m_appTab = nullptr;
    RuleEditorWebsiteTab *m_websiteTab = nullptr;
    RuleEditorTunTab *m_tunTab = nullptr;
};
