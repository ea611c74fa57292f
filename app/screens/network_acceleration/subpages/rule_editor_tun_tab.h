#pragma once
// The rule editor's TUN rules: port rules (a protocol and port sent direct,
// through the proxy or blocked), the outbound of each remaining kind of traffic,
// and the entry to the advanced rules.
#include <QList>
#include <QString>
#include <QWidget>

#include "utils/port_rules.h"

class QBoxLayout;
class QComboBox;
class QLineEdit;
class QVBoxLayout;
class RuleEditorPage;

class RuleEditorTunTab : public QWidget {
    Q_OBJECT
public:
    explicit RuleEditorTunTab(RuleEditorPage *page);

    // "port_rules": entries "protocol:port:action" joined by "|"; pieces without three parts are dropped.
    static QList<PortRule> parsePortRules(const QString &stored);
    static QString formatPortRules(const QList<PortRule> &rules);
    // The port as plain decimal digits, or a null text when it is not a whole number from 1 to 65535.
    static QString normalisePort(const QString &text);

    QList<PortRule> portRules() const { return m_portRules; }

    void rebuild();
    void _loadPortRules();
    void _addPortRule();
    void _deletePortRule(int index);
    void _savePortRules();
    void _openAdvancedRules();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_buildPortRulesCard();
    QWidget *_buildOutboundCard(int index);
    void _rebuildRuleList();

    RuleEditorPage *m_page;
    QList<PortRule> m_portRules;
    QVBoxLayout *m_column = nullptr;
    QBoxLayout *m_portRow = nullptr;
    QWidget *m_generator = nullptr;
    QVBoxLayout *m_ruleList = nullptr;
    QWidget *m_ruleBox = nullptr;
    QComboBox *m_protocol = nullptr;
    QComboBox *m_action = nullptr;
    QLineEdit *m_portField = nullptr;
    QList<QComboBox *> m_outbounds;
};
