#include "screens/network_acceleration/subpages/rule_editor_tun_tab.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/advanced_rules_page.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/network_acceleration/subpages/rule_editor_style.h"
#include "utils/port_number.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString tunText(const QString &key) { return engine::tr(QStringLiteral("network_acceleration_fix.rule_editor_page.") + key); }

struct Outbound {
    const Setting::Value<QString> *setting;
    const char *title;
    const char *description;
};
const Outbound kOutbounds[] = {
    {&Setting::tunTcpLeft, "tun_tcp_left_title", "tun_tcp_left_description"},
    {&Setting::tunUdp443, "tun_udp443_title", "tun_udp443_description"},
    {&Setting::tunUdp853, "tun_udp853_title", "tun_udp853_description"},
    {&Setting::tunUdpLeft, "tun_udp_left_title", "tun_udp_left_description"},
    {&Setting::tunFinal, "tun_final_title", "tun_final_description"},
};
const QStringList kOutboundValues = {QStringLiteral("direct"), QStringLiteral("socks-out"), QStringLiteral("block")};

QString outboundLabel(const QString &value)
{
    if (value == QStringLiteral("socks-out"))
        return tunText(QStringLiteral("outbound_proxy"));
    if (value == QStringLiteral("direct"))
        return tunText(QStringLiteral("outbound_direct"));
    return tunText(QStringLiteral("outbound_block"));
}

using RuleEditorStyle::errorColour;
using RuleEditorStyle::sized;

// A field with its name shown above it (a tooltip alone is never seen on touch or by keyboard).
QWidget *labelled(QWidget *field, const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *label = new QLabel(text, box);
    label->setObjectName(field->objectName() + QStringLiteral("Label"));
    label->setFont(sized(label->font(), 11, false));
    label->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(CardStyle::grey().name()));
    label->setBuddy(field);
    column->addWidget(label);
    field->setParent(box);
    column->addWidget(field);
    return box;
}

QComboBox *outboundCombo(QWidget *parent, const QString &name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    for (const QString &value : kOutboundValues)
        combo->addItem(outboundLabel(value), value);
    combo->setItemData(2, QColor(errorColour()), Qt::ForegroundRole);
    return combo;
}

int windowWidth()
{
    QMainWindow *window = engine::AppHost::instance().window();
    return window ? window->width() : 1000;
}

} // namespace

RuleEditorTunTab::RuleEditorTunTab(RuleEditorPage *page) : QWidget(page), m_page(page)
{
    setObjectName(QStringLiteral("tunRulesTab"));
    QVBoxLayout *outer = RuleEditorStyle::tabColumn(this, page->_buildGlobalModeWarning(this));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    m_column = new QVBoxLayout(content);
    QVBoxLayout *column = m_column;
    column->setContentsMargins(16, 0, 16, 0);

    auto *top = new QHBoxLayout;
    auto *title = new QLabel(tunText(QStringLiteral("tun_rules_title")) + QStringLiteral(" - ") + tunText(QStringLiteral("tun_rules_description")), content);
    title->setObjectName(QStringLiteral("tunRulesTitle"));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(CardStyle::grey().name()));
    top->addWidget(title, 1);
    auto *advanced = new QPushButton(engine::tr(QStringLiteral("network_acceleration_fix.advanced_rules_page.title")), content);
    advanced->setObjectName(QStringLiteral("advancedRulesButton"));
    const QColor primary = engine::AppTheme::current().primary;
    if (primary.isValid())
        advanced->setStyleSheet(QStringLiteral("color: %1;").arg(primary.name()));
    icons::setIcon(advanced, QStringLiteral("code-tags"), 18, primary);
    connect(advanced, &QPushButton::clicked, this, [this] { _openAdvancedRules(); });
    top->addWidget(advanced);
    column->addLayout(top);

    column->addWidget(_buildPortRulesCard());
    for (int i = 0; i < 5; ++i)
        column->addWidget(_buildOutboundCard(i));
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
}

// ---- port rules

QList<PortRule> RuleEditorTunTab::parsePortRules(const QString &stored) { return PortRules::parse(stored); }

QString RuleEditorTunTab::formatPortRules(const QList<PortRule> &rules) { return PortRules::format(rules); }

QString RuleEditorTunTab::normalisePort(const QString &text)
{
    const std::optional<int> port = PortNumber::parseUsable(text);
    return port ? QString::number(*port) : QString();
}

void RuleEditorTunTab::_loadPortRules()
{
    m_portRules = parsePortRules(Setting::portRules.get());
    _rebuildRuleList();
}

void RuleEditorTunTab::_addPortRule()
{
    const QString text = m_portField->text().trimmed();
    if (text.isEmpty()) {
        engine::Messages::showTitledMessage(QStringLiteral("Error"), QStringLiteral("Please enter a port number"));
        return;
    }
    const QString port = normalisePort(text);
    if (port.isNull()) {
        engine::Messages::showTitledMessage(QStringLiteral("Error"), QStringLiteral("Invalid port number (1-65535)"));
        return;
    }
    const QString protocol = m_protocol->currentText();
    for (const PortRule &rule : m_portRules) {
        if (rule.protocol == protocol && rule.port == port) {
            engine::Messages::showTitledMessage(QStringLiteral("Duplicate Rule"),
                                                QStringLiteral("Rule for ") + protocol + QLatin1Char(':') + port
                                                    + QStringLiteral(" already exists"),
                                                CardStyle::withOpacity(CardStyle::orangeColour(), 0.8));
            return;
        }
    }
    m_portRules.append({protocol, port, m_action->currentData().toString()});
    m_portField->clear();
    _rebuildRuleList();
    _savePortRules();
}

void RuleEditorTunTab::_deletePortRule(int index)
{
    if (index < 0 || index >= m_portRules.size())
        return;
    m_portRules.removeAt(index);
    _rebuildRuleList();
    _savePortRules();
}

void RuleEditorTunTab::_savePortRules()
{
    if (Setting::portRules.set(formatPortRules(m_portRules)))
        return;
    // The list shows what the store holds.
    _loadPortRules();
    RuleEditorPage::_showSaveFailed();
}

void RuleEditorTunTab::_openAdvancedRules() { AdvancedRulesPage::open(); }

// ---- building

QWidget *RuleEditorTunTab::_buildPortRulesCard()
{
    QFrame *card = CardStyle::card(this, QStringLiteral("portRulesCard"), 10);
    auto *column = new QVBoxLayout(card);
    auto *titleRow = new QHBoxLayout;
    auto *titleIcon = new QLabel(card);
    titleIcon->setStyleSheet(QStringLiteral("border: none;"));
    icons::setIcon(titleIcon, QStringLiteral("import"), 20);
    titleRow->addWidget(titleIcon);
    auto *title = new QLabel(tunText(QStringLiteral("port_traffic_rules")), card);
    title->setFont(sized(title->font(), 16, true));
    title->setStyleSheet(QStringLiteral("border: none;"));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    m_portRow = new QBoxLayout(QBoxLayout::LeftToRight);
    QBoxLayout *row = m_portRow;

    m_ruleBox = new QFrame(card);
    m_ruleBox->setObjectName(QStringLiteral("portRuleList"));
    m_ruleBox->setStyleSheet(CardStyle::cardFrameStyle(QStringLiteral("QFrame#portRuleList"), 6));
    auto *boxScroll = new QScrollArea(m_ruleBox);
    boxScroll->setWidgetResizable(true);
    boxScroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(boxScroll);
    m_ruleList = new QVBoxLayout(holder);
    m_ruleList->setContentsMargins(6, 4, 6, 4);
    boxScroll->setWidget(holder);
    auto *boxLayout = new QVBoxLayout(m_ruleBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(boxScroll);
    row->addWidget(m_ruleBox, 1);

    m_generator = new QWidget(card);
    QWidget *generator = m_generator;
    generator->setFixedWidth(280);
    auto *gen = new QVBoxLayout(generator);
    auto *genTitle = new QLabel(tunText(QStringLiteral("add_rule")), generator);
    genTitle->setFont(sized(genTitle->font(), 14, true));
    gen->addWidget(genTitle);
    auto *inputs = new QHBoxLayout;
    m_protocol = new QComboBox(generator);
    m_protocol->setObjectName(QStringLiteral("portRuleProtocol"));
    m_protocol->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
    inputs->addWidget(labelled(m_protocol, tunText(QStringLiteral("protocol")), generator));
    m_portField = new QLineEdit(generator);
    m_portField->setObjectName(QStringLiteral("portRulePort"));
    m_portField->setPlaceholderText(QStringLiteral("1-65535"));
    inputs->addWidget(labelled(m_portField, tunText(QStringLiteral("port")), generator), 1);
    gen->addLayout(inputs);
    m_action = outboundCombo(generator, QStringLiteral("portRuleOutbound"));
    gen->addWidget(labelled(m_action, tunText(QStringLiteral("outbound_rule")), generator));
    auto *add = new QPushButton(tunText(QStringLiteral("add_rule")), generator);
    add->setObjectName(QStringLiteral("portRuleAdd"));
    icons::setIcon(add, QStringLiteral("plus"), 18);
    connect(add, &QPushButton::clicked, this, [this] { _addPortRule(); });
    connect(m_portField, &QLineEdit::returnPressed, this, [this] { _addPortRule(); });
    gen->addWidget(add);
    row->addWidget(generator);
    column->addLayout(row);
    return card;
}

void RuleEditorTunTab::_rebuildRuleList()
{
    m_ruleBox->setFixedHeight(windowWidth() > 600 ? 182 : 120);
    QWidget *holder = m_ruleList->parentWidget();
    RuleEditorPage::clearLayout(m_ruleList);
    if (m_portRules.isEmpty()) {
        auto *empty = new QLabel(tunText(QStringLiteral("no_port_rules")), holder);
        empty->setObjectName(QStringLiteral("noPortRules"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(CardStyle::grey().name()));
        m_ruleList->addWidget(empty, 1);
        return;
    }
    for (int i = 0; i < m_portRules.size(); ++i) {
        const PortRule &rule = m_portRules[i];
        if (i > 0) {
            auto *divider = new QFrame(holder);
            divider->setFrameShape(QFrame::HLine);
            m_ruleList->addWidget(divider);
        }
        auto *entry = new QWidget(holder);
        entry->setObjectName(QStringLiteral("portRule_%1").arg(i));
        auto *line = new QHBoxLayout(entry);
        line->setContentsMargins(0, 0, 0, 0);
        const QString dot = rule.action == QStringLiteral("socks-out") ? QStringLiteral("#2196F3")
                          : rule.action == QStringLiteral("direct")    ? CardStyle::kGreen
                                                                       : errorColour();
        auto *marker = new QLabel(entry);
        icons::setIcon(marker, QStringLiteral("checkbox-blank-circle"), 10, QColor(dot));
        line->addWidget(marker);
        auto *text = new QLabel(rule.protocol + QLatin1Char(':') + rule.port + QStringLiteral(" → ") + outboundLabel(rule.action), entry);
        text->setObjectName(QStringLiteral("portRuleText_%1").arg(i));
        line->addWidget(text, 1);
        auto *remove = new QToolButton(entry);
        remove->setObjectName(QStringLiteral("portRuleDelete_%1").arg(i));
        remove->setAutoRaise(true);
        icons::setIcon(remove, QStringLiteral("delete"), 18, QColor(errorColour()));
        connect(remove, &QToolButton::clicked, this, [this, i] { _deletePortRule(i); });
        line->addWidget(remove);
        m_ruleList->addWidget(entry);
    }
    m_ruleList->addStretch();
}

QWidget *RuleEditorTunTab::_buildOutboundCard(int index)
{
    const Outbound &o = kOutbounds[index];
    const QString key = o.setting->key();
    QFrame *card = CardStyle::card(this, QStringLiteral("outboundCard_") + key, 10);
    auto *row = new QHBoxLayout(card);
    auto *cardIcon = new QLabel(card);
    cardIcon->setStyleSheet(QStringLiteral("border: none;"));
    icons::setIcon(cardIcon, QStringLiteral("swap-horizontal"), 22);
    row->addWidget(cardIcon);
    auto *texts = new QVBoxLayout;
    const QString title = tunText(QString::fromLatin1(o.title));
    auto *titleLabel = new QLabel(title, card);
    titleLabel->setFont(sized(titleLabel->font(), 14, true));
    titleLabel->setStyleSheet(QStringLiteral("border: none;"));
    texts->addWidget(titleLabel);
    auto *description = new QLabel(tunText(QString::fromLatin1(o.description)), card);
    description->setWordWrap(true);
    description->setFont(sized(description->font(), 12, false));
    description->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(CardStyle::grey().name()));
    texts->addWidget(description);
    row->addLayout(texts, 1);
    auto *combo = outboundCombo(card, QStringLiteral("outbound_") + key);
    combo->setFixedWidth(180);
    QWidget *labelledCombo = labelled(combo, tunText(QStringLiteral("outbound_rule")), card);
    connect(combo, &QComboBox::activated, this, [this, combo, setting = o.setting, title](int item) {
        const QString value = combo->itemData(item).toString();
        const bool stored = setting->set(value);
        rebuild();
        if (!stored)
            return RuleEditorPage::_showSaveFailed();
        engine::Messages::showBottomMessage(tunText(QStringLiteral("config_saved")) + QStringLiteral(": ") + title
                                                + QStringLiteral(" -> ") + value,
                                            false, 1000);
    });
    row->addWidget(labelledCombo);
    m_outbounds.append(combo);
    rebuild();
    return card;
}

void RuleEditorTunTab::rebuild()
{
    for (int i = 0; i < m_outbounds.size(); ++i) {
        const QString value = kOutbounds[i].setting->get();
        const int item = m_outbounds[i]->findData(value);
        m_outbounds[i]->setCurrentIndex(item);
        m_outbounds[i]->setStyleSheet(value == QStringLiteral("block") ? QStringLiteral("color: %1;").arg(errorColour()) : QString());
    }
}

void RuleEditorTunTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The list and the generator stand side by side from 600 px of room, else one below the other.
    const bool wide = width() >= 600;
    const int side = wide ? 16 : 4;
    m_column->setContentsMargins(side, 0, side, 0);
    m_portRow->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide)
        m_generator->setFixedWidth(280);
    else {
        m_generator->setMinimumWidth(0);
        m_generator->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_ruleBox->setFixedHeight(windowWidth() > 600 ? 182 : 120);
}
