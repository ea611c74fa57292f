#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/rule_editor_content_loader.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/network_acceleration/subpages/rule_editor_style.h"
#include "services/event_logging_service.h"
#include "utils/appsetting.h"
#include "utils/server_core_files.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "widgets/sliced_text_edit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <optional>

namespace {

QString websiteText(const QString &key) { return engine::tr(QStringLiteral("network_acceleration.rule_editor_page.") + key); }

struct Switch {
    const Setting::Value<bool> *setting;
    const char *title;
    const char *description;
};
const Switch kSwitches[] = {
    {&Setting::ruleDefault, "default_proxy_list", "default_proxy_desc"},
    {&Setting::ruleBlockAds, "block_ads", "block_ads_desc"},
    {&Setting::ruleDirectCn, "direct_cn", "direct_cn_desc"},
    {&Setting::ruleProxyUs, "proxy_us", "proxy_us_desc"},
    {&Setting::ruleProxyUk, "proxy_uk", "proxy_uk_desc"},
    {&Setting::ruleProxyJp, "proxy_jp", "proxy_jp_desc"},
    {&Setting::ruleProxyFinal, "final_rules", "final_rules_desc"},
};
const QStringList kTypes = {QStringLiteral("DOMAIN-SUFFIX"), QStringLiteral("DOMAIN-MATCH"), QStringLiteral("URL"),
                            QStringLiteral("IP-CIDR"), QStringLiteral("GEOIP")};
const QStringList kActions = {QStringLiteral("PROXY"), QStringLiteral("DIRECT"), QStringLiteral("REJECT")};

using RuleEditorStyle::errorColour;
using RuleEditorStyle::sized;

} // namespace

RuleEditorWebsiteTab::RuleEditorWebsiteTab(RuleEditorPage *page) : QWidget(page), m_page(page)
{
    setObjectName(QStringLiteral("websiteRulesTab"));
    m_warning = page->_buildGlobalModeWarning(this);
    m_outer = RuleEditorStyle::tabColumn(this, m_warning);
    // A wide tab fits its row as it is; a narrow one scrolls its single column, the
    // warning included.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    m_scrolled = new QVBoxLayout(holder);
    m_scrolled->setContentsMargins(0, 0, 0, 0);
    m_row = new QBoxLayout(QBoxLayout::LeftToRight);
    m_scrolled->addLayout(m_row, 1);
    m_row->addWidget(_buildListCard());
    m_cards = new QStackedWidget(holder);
    m_cards->addWidget(_buildSystemCard());
    m_cards->addWidget(_buildEditorCard());
    m_row->addWidget(m_cards, 1);
    scroll->setWidget(holder);
    m_outer->addWidget(scroll, 1);
}

// ---- loading

void RuleEditorWebsiteTab::_loadUserRules()
{
    const QString dir = ServerCoreManager::prepareRulesFolder();
    if (dir.isEmpty() || !ServerCoreManager::seedRulesWhenEmpty(dir))
        return;
    m_rulesDir = dir;
    m_ruleNames = ServerCoreManager::listRuleNames(dir);
    const QStringList enabledSet = RuleFiles::parseEnabledSet(Setting::enabledRules.get());
    RuleFiles::refreshEnabledMap(m_enabled, m_ruleNames, enabledSet);
    if (m_selected < 0 || m_selected > m_ruleNames.size())
        m_selected = 0;
    for (const Switch &s : kSwitches)
        m_switches.insert(s.setting->key(), s.setting->get());
    _rebuildList();
    _rebuildSystemCard();
    m_cards->setCurrentIndex(m_selected > 0 ? 1 : 0);
    if (m_selected >= 1 && !m_ruleNames.isEmpty())
        _loadRuleContent(m_ruleNames[m_selected - 1]);
}

void RuleEditorWebsiteTab::_loadRuleContent(const QString &name)
{
    if (m_rulesDir.isEmpty())
        return;
    _stopLoading();
    m_currentFileName = name;
    m_nameField->setText(name);
    const QString path = ServerCoreManager::ruleFilePath(m_rulesDir, name);
    const qint64 size = QFileInfo(path).size();
    if (size > kMaxRuleFileBytes) {
        // Shown empty, it must never be saved over the file.
        m_tooLarge = true;
        m_contentField->clear();
        m_contentField->setReadOnly(true);
        _rememberLoaded(QByteArray());
        engine::Messages::showBottomMessage(websiteText(QStringLiteral("too_large")), true);
        return;
    }
    if (size > kLoadAtOnceBytes) {
        m_loader->start(path);
        return;
    }
    QByteArray notUtf8;
    m_contentField->setPlainText(RuleContentLoader::readText(path, &notUtf8));
    _rememberLoaded(notUtf8);
}

void RuleEditorWebsiteTab::_stopLoading()
{
    m_loader->stop();
    // A file refused as too large left the editor read-only.
    m_contentField->setReadOnly(false);
    m_tooLarge = false;
}

bool RuleEditorWebsiteTab::isLoadingContent() const { return m_loader->isLoading(); }

bool RuleEditorWebsiteTab::contentEdited() const { return m_contentField->document()->isModified(); }

void RuleEditorWebsiteTab::stopLoadingContent() { _stopLoading(); }

void RuleEditorWebsiteTab::_rememberLoaded(const QByteArray &notUtf8Bytes)
{
    m_loadedNotUtf8 = !notUtf8Bytes.isNull();
    m_loadedBytes = notUtf8Bytes;
    // As the field gives it back, so that an unchanged field compares equal.
    m_loadedText = m_loadedNotUtf8 ? m_contentField->toPlainText() : QString();
}

void RuleEditorWebsiteTab::keepNotUtf8(const QByteArray &bytes, const QString &shownText)
{
    m_loadedNotUtf8 = !bytes.isNull();
    m_loadedBytes = bytes;
    m_loadedText = m_loadedNotUtf8 ? shownText : QString();
}

void RuleEditorWebsiteTab::selectEntry(int entry)
{
    if (entry < 0 || entry > m_ruleNames.size())
        return;
    m_selected = entry;
    _rebuildList();
    m_cards->setCurrentIndex(entry > 0 ? 1 : 0);
    if (entry > 0)
        _loadRuleContent(m_ruleNames[entry - 1]);
}

// ---- switching, creating, deleting

void RuleEditorWebsiteTab::_toggleRuleEnabled(const QString &name)
{
    RuleFiles::EnabledMap toggled = m_enabled;
    RuleFiles::setEnabled(toggled, name, !RuleFiles::isEnabled(toggled, name));
    const bool stored = Setting::enabledRules.set(RuleFiles::joinEnabled(toggled));
    if (stored)
        m_enabled = toggled;
    _rebuildList();
    if (!stored)
        return RuleEditorPage::_showSaveFailed();
    RuleEditorPage::_applyRuleChanges();
}

bool RuleEditorWebsiteTab::_refuseName(const QString &name)
{
    if (RuleFiles::isAcceptableName(name))
        return false;
    engine::Messages::showBottomMessage(websiteText(QStringLiteral("invalid_rule_name")), true, 2000);
    return true;
}

void RuleEditorWebsiteTab::_addNewRule(const QString &typed)
{
    const QString name = RuleFiles::typedRuleName(typed);
    if (m_rulesDir.isEmpty() || _refuseName(name))
        return;
    const QString path = ServerCoreManager::ruleFilePath(m_rulesDir, name);
    if (QFile::exists(path)) {
        engine::Messages::showBottomMessage(websiteText(QStringLiteral("rule_exists")), false, 2000);
        return;
    }
    try {
        CoreFiles::writeAtomic(path, QByteArray(), 0644);
    } catch (const std::exception &) {
        return;
    }
    _loadUserRules();
    EventLoggingService::instance().logEvent(QStringLiteral("newRule"));
    const int position = m_ruleNames.indexOf(name);
    if (position < 0)
        return;
    m_selected = position + 1;
    _rebuildList();
    m_cards->setCurrentIndex(1);
    _stopLoading();
    m_contentField->clear();
    _rememberLoaded(QByteArray());
    m_nameField->setText(name);
    m_currentFileName = name;
}

void RuleEditorWebsiteTab::_deleteRule(const QString &name)
{
    if (m_rulesDir.isEmpty())
        return;
    const QString path = ServerCoreManager::ruleFilePath(m_rulesDir, name);
    if (QFile::exists(path) && !QFile::remove(path))
        return;
    _stopLoading();
    _loadUserRules();
    selectEntry(0);
}

void RuleEditorWebsiteTab::_showAddRuleDialog()
{
    auto *dialog = new SimpleDialog(websiteText(QStringLiteral("add_new_rule")), QString(), {}, 400);
    dialog->setObjectName(QStringLiteral("addRuleDialog"));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("addRuleField"));
    field->setPlaceholderText(websiteText(QStringLiteral("rule_name_hint")));
    dialog->body()->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(websiteText(QStringLiteral("cancel")), dialog);
    cancel->setObjectName(QStringLiteral("addRuleCancel"));
    engine::Dialogs::markCancel(cancel);
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { engine::Dialogs::close(dialog); });
    buttons->addWidget(cancel);
    // Enter in the field presses it (the dialog's default button).
    auto *add = new QPushButton(websiteText(QStringLiteral("add")), dialog);
    add->setObjectName(QStringLiteral("addRuleConfirm"));
    CardStyle::mainAction(add);
    auto submit = [this, dialog, field] {
        const QString name = field->text();
        if (name.isEmpty())
            return;
        engine::Dialogs::close(dialog);
        _addNewRule(name);
    };
    connect(add, &QPushButton::clicked, this, submit);
    buttons->addWidget(add);
    dialog->body()->addLayout(buttons);
    engine::Dialogs::show(dialog);
    field->setFocus();
}

QCoro::Task<> RuleEditorWebsiteTab::_confirmDelete(QString name)
{
    QPointer<RuleEditorWebsiteTab> self(this);
    QString text = websiteText(QStringLiteral("delete_confirm"));
    text.replace(QStringLiteral("{name}"), name);
    auto *dialog = new SimpleDialog(websiteText(QStringLiteral("delete_rule")), text,
                                    destructiveButtons(websiteText(QStringLiteral("cancel")), false, websiteText(QStringLiteral("delete")), true));
    dialog->setObjectName(QStringLiteral("deleteRuleDialog"));
    const QVariant answer = co_await SimpleDialog::open(dialog, true, false);
    if (self && answer.toBool())
        self->_deleteRule(name);
}

// ---- editing

void RuleEditorWebsiteTab::_clickToAddOneRule()
{
    const QString value = m_generatorValue->text().trimmed();
    if (value.isEmpty() || m_loader->isLoading() || m_contentField->isBusy() || m_tooLarge)
        return;
    const QString line = RuleFiles::generatorLine(m_generatorType->currentText(), value, m_generatorAction->currentText());
    m_contentField->setPlainText(RuleFiles::appendLine(m_contentField->toPlainText(), line));
    m_generatorValue->clear();
}

QCoro::Task<> RuleEditorWebsiteTab::_saveRuleContent()
{
    if (m_rulesDir.isEmpty() || m_selected < 1 || m_selected > m_ruleNames.size() || m_loader->isLoading() ||
        m_contentField->isBusy())
        co_return;
    if (m_tooLarge) {
        engine::Messages::showBottomMessage(websiteText(QStringLiteral("too_large")), true);
        co_return;
    }
    QPointer<RuleEditorWebsiteTab> self(this);
    const QString newName = RuleFiles::typedRuleName(m_nameField->text());
    const bool renaming = !m_currentFileName.isEmpty() && newName != m_currentFileName;
    const QString target = ServerCoreManager::ruleFilePath(m_rulesDir, renaming ? newName : m_ruleNames[m_selected - 1]);
    if (renaming) {
        if (_refuseName(newName))
            co_return;
        if (QFile::exists(target)) {
            engine::Messages::showBottomMessage(websiteText(QStringLiteral("rule_exists")), false, 2000);
            co_return;
        }
    }
    // A large text comes out of the field, and is encoded and written, away from the
    // UI thread's turns; the field takes no input meanwhile. A small one at once.
    const bool large = m_contentField->document()->characterCount() > SlicedTextEdit::kAtOnceChars;
    QString text;
    if (large) {
        std::optional<QString> taken = co_await m_contentField->textSliced();
        if (!self || !taken)
            co_return;
        text = std::move(*taken);
    } else {
        text = m_contentField->toPlainText();
    }
    // A file that is not UTF-8 is shown with replacement characters: written back as
    // shown, its other bytes would be lost. Unchanged, it keeps its own bytes; edited,
    // it is not saved.
    if (m_loadedNotUtf8 && text != m_loadedText) {
        engine::Messages::showBottomMessage(websiteText(QStringLiteral("not_utf8")), true);
        co_return;
    }
    const QByteArray loadedBytes = m_loadedNotUtf8 ? m_loadedBytes : QByteArray();
    const auto write = [target, loadedBytes, notUtf8 = m_loadedNotUtf8](const QString &text) {
        try {
            // The new file first: a write that fails leaves the old one and its switch as they were.
            CoreFiles::writeAtomic(target, notUtf8 ? loadedBytes : text.toUtf8(), 0644);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    bool written = false;
    if (large) {
        m_contentField->setBusy(true);
        const int work = m_contentField->work();
        QFuture<bool> writing = QtConcurrent::run([write, text = std::move(text)] { return write(text); });
        written = co_await writing;
        if (!self)
            co_return;
        // Unless another rule's load took the field meanwhile.
        if (m_contentField->work() == work)
            m_contentField->setBusy(false);
    } else {
        written = write(text);
    }
    if (!written)
        co_return RuleEditorPage::_showSaveFailed();
    if (renaming) {
        const QString source = ServerCoreManager::ruleFilePath(m_rulesDir, m_currentFileName);
        // The switch follows the file, so renaming never turns a rule set on or off.
        RuleFiles::EnabledMap renamed = m_enabled;
        RuleFiles::renameEnabled(renamed, m_currentFileName, newName);
        if (!Setting::enabledRules.set(RuleFiles::joinEnabled(renamed))) {
            QFile::remove(target);
            co_return RuleEditorPage::_showSaveFailed();
        }
        m_enabled = renamed;
        QFile::remove(source);
        m_currentFileName = newName;
        EventLoggingService::instance().logEvent(QStringLiteral("saveRule"));
        _loadUserRules();
        const int position = m_ruleNames.indexOf(newName);
        if (position < 0)
            co_return RuleEditorPage::_showSaveFailed();
        selectEntry(position + 1);
    }
    RuleEditorPage::_applyRuleChanges();
    engine::Messages::showBottomMessage(websiteText(QStringLiteral("save_success")), false, 1000);
}

void RuleEditorWebsiteTab::_saveSystemRule(const QString &key, bool value)
{
    EventLoggingService::instance().logEvent(QStringLiteral("saveSystemRule"));
    const bool stored = AppSetting::setUserBoolConfig(key, value);
    if (stored)
        m_switches.insert(key, value);
    _rebuildSystemCard();
    if (!stored)
        return RuleEditorPage::_showSaveFailed();
    RuleEditorPage::_applyRuleChanges();
}

// ---- building

QWidget *RuleEditorWebsiteTab::_buildListCard()
{
    m_listCard = CardStyle::card(this, QStringLiteral("ruleListCard"), 10);
    m_listCard->setFixedWidth(200);
    auto *column = new QVBoxLayout(m_listCard);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(websiteText(QStringLiteral("rule_list")), m_listCard);
    title->setFont(sized(title->font(), 0, true));
    header->addWidget(title, 1);
    auto *add = new QToolButton(m_listCard);
    add->setObjectName(QStringLiteral("addRuleButton"));
    icons::setIcon(add, QStringLiteral("plus"), 18);
    add->setAutoRaise(true);
    add->setToolTip(websiteText(QStringLiteral("add_rule_tooltip")));
    connect(add, &QToolButton::clicked, this, [this] { _showAddRuleDialog(); });
    header->addWidget(add);
    column->addLayout(header);
    auto *scroll = new QScrollArea(m_listCard);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget(scroll);
    m_list = new QVBoxLayout(holder);
    m_list->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    return m_listCard;
}

void RuleEditorWebsiteTab::_rebuildList()
{
    QWidget *holder = m_list->parentWidget();
    RuleEditorPage::clearLayout(m_list);
    const QColor primary = engine::AppTheme::current().primary;
    // A tint of the primary colour, under which the theme's text reads in both themes.
    const QString highlight = QStringLiteral("background: %1; border: none; border-radius: 6px;")
                                  .arg(engine::AppTheme::current().tint(primary).name());

    auto *builtIn = new QPushButton(websiteText(QStringLiteral("system_rule")), holder);
    builtIn->setObjectName(QStringLiteral("ruleEntry_0"));
    icons::setIcon(builtIn, QStringLiteral("checkbox-marked"), 18, QColor(errorColour()));
    builtIn->setFlat(true);
    builtIn->setFont(sized(builtIn->font(), 0, true));
    builtIn->setStyleSheet(QStringLiteral("text-align: left; color: %1; %2").arg(errorColour(), m_selected == 0 ? highlight : QString()));
    builtIn->setProperty("selected", m_selected == 0);
    connect(builtIn, &QPushButton::clicked, this, [this] { selectEntry(0); });
    m_list->addWidget(builtIn);

    for (int i = 0; i < m_ruleNames.size(); ++i) {
        const QString name = m_ruleNames[i];
        const int entry = i + 1;
        auto *row = new QWidget(holder);
        row->setObjectName(QStringLiteral("ruleRow_%1").arg(entry));
        if (m_selected == entry) {
            // A plain widget paints its style sheet's background only when told to.
            row->setAttribute(Qt::WA_StyledBackground);
            row->setStyleSheet(QStringLiteral("QWidget#ruleRow_%1 { %2 }").arg(entry).arg(highlight));
        }
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        const bool on = RuleFiles::isEnabled(m_enabled, name);
        auto *toggle = new QToolButton(row);
        toggle->setObjectName(QStringLiteral("ruleToggle_%1").arg(entry));
        toggle->setAutoRaise(true);
        // Ticked or not, the box stands out from its row at 3:1 in both themes.
        const QColor ground = m_selected == entry ? engine::AppTheme::current().tint(primary) : engine::AppTheme::current().surface;
        icons::setIcon(toggle, on ? QStringLiteral("checkbox-marked") : QStringLiteral("checkbox-blank-outline"), 18,
                       engine::legibleOn(on && primary.isValid() ? primary : QColor(Qt::gray), ground, 3.0));
        toggle->setProperty("enabled_rule", on);
        toggle->setToolTip(websiteText(on ? QStringLiteral("disable_rule") : QStringLiteral("enable_rule")));
        connect(toggle, &QToolButton::clicked, this, [this, name] { _toggleRuleEnabled(name); });
        line->addWidget(toggle);
        auto *label = new QPushButton(row);
        label->setObjectName(QStringLiteral("ruleEntry_%1").arg(entry));
        label->setFlat(true);
        label->setStyleSheet(QStringLiteral("text-align: left;"));
        label->setFont(sized(label->font(), 0, m_selected == entry));
        // The sample file the app writes is named in the interface's language; the file keeps its name.
        const QString shown = name == QLatin1String("Customized") ? websiteText(QStringLiteral("sample_rule_name")) : name;
        label->setText(label->fontMetrics().elidedText(shown, Qt::ElideRight, 120));
        label->setToolTip(shown);
        label->setProperty("selected", m_selected == entry);
        connect(label, &QPushButton::clicked, this, [this, entry] { selectEntry(entry); });
        line->addWidget(label, 1);
        auto *remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("ruleDelete_%1").arg(entry));
        remove->setAutoRaise(true);
        icons::setIcon(remove, QStringLiteral("close"), 18);
        remove->setToolTip(websiteText(QStringLiteral("delete_rule")));
        connect(remove, &QToolButton::clicked, this, [this, name] { _confirmDelete(name); });
        line->addWidget(remove);
        m_list->addWidget(row);
    }
    m_list->addStretch();
}

QWidget *RuleEditorWebsiteTab::_buildEditorCard()
{
    auto *frame = CardStyle::card(this, QStringLiteral("ruleEditorCard"), 10);
    auto *column = new QVBoxLayout(frame);
    m_nameField = new QLineEdit(frame);
    m_nameField->setObjectName(QStringLiteral("ruleNameField"));
    m_nameField->setFrame(false);
    m_nameField->setFont(sized(m_nameField->font(), 16, true));
    column->addWidget(m_nameField);
    m_contentField = new SlicedTextEdit(frame);
    m_contentField->setTabChangesFocus(true);
    m_loader = new RuleContentLoader(m_contentField, [this](const QByteArray &notUtf8) { _rememberLoaded(notUtf8); });
    m_contentField->setObjectName(QStringLiteral("ruleContentField"));
    m_contentField->setPlaceholderText(websiteText(QStringLiteral("rule_content_hint")));
    m_contentField->setFont(sized(m_contentField->font(), 13, false));
    column->addWidget(m_contentField, 1);

    auto *generator = CardStyle::card(frame, QStringLiteral("ruleGeneratorBox"), 10);
    m_generatorBox = generator;
    generator->installEventFilter(this);
    auto *generatorColumn = new QVBoxLayout(generator);
    auto *generatorTitle = new QLabel(websiteText(QStringLiteral("rule_generator")), generator);
    generatorTitle->setFont(sized(generatorTitle->font(), 11, true));
    generatorTitle->setStyleSheet(QStringLiteral("border: none;"));
    generatorColumn->addWidget(generatorTitle);
    m_generatorRow = new QBoxLayout(QBoxLayout::LeftToRight);
    auto *first = new QHBoxLayout;
    m_generatorType = new QComboBox(generator);
    m_generatorType->setObjectName(QStringLiteral("generatorType"));
    m_generatorType->addItems(kTypes);
    first->addWidget(m_generatorType);
    m_generatorValue = new QLineEdit(generator);
    m_generatorValue->setObjectName(QStringLiteral("generatorValue"));
    m_generatorValue->setPlaceholderText(websiteText(QStringLiteral("domain_hint")));
    first->addWidget(m_generatorValue, 1);
    auto *second = new QHBoxLayout;
    m_generatorAction = new QComboBox(generator);
    m_generatorAction->setObjectName(QStringLiteral("generatorAction"));
    m_generatorAction->addItems(kActions);
    second->addWidget(m_generatorAction);
    auto *add = new QPushButton(websiteText(QStringLiteral("add")), generator);
    add->setObjectName(QStringLiteral("generatorAdd"));
    connect(add, &QPushButton::clicked, this, [this] { _clickToAddOneRule(); });
    second->addWidget(add);
    m_generatorRow->addLayout(first, 1);
    m_generatorRow->addLayout(second);
    generatorColumn->addLayout(m_generatorRow);
    column->addWidget(generator);

    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch();
    auto *save = new QPushButton(websiteText(QStringLiteral("save")), frame);
    save->setObjectName(QStringLiteral("ruleSaveButton"));
    connect(save, &QPushButton::clicked, this, [this] { _saveRuleContent(); });
    saveRow->addWidget(save);
    column->addLayout(saveRow);
    return frame;
}

QWidget *RuleEditorWebsiteTab::_buildSystemCard()
{
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("systemRulesCard"));
    scroll->setWidgetResizable(true);
    m_systemCard = new QWidget(scroll);
    scroll->setWidget(m_systemCard);
    new QVBoxLayout(m_systemCard);
    return scroll;
}

void RuleEditorWebsiteTab::_rebuildSystemCard()
{
    auto *column = static_cast<QVBoxLayout *>(m_systemCard->layout());
    RuleEditorPage::clearLayout(column);
    const bool narrow = !m_wide;
    auto *title = new QLabel(websiteText(QStringLiteral("system_rule")), m_systemCard);
    title->setFont(sized(title->font(), 18, true));
    column->addWidget(title);

    auto texts = [this](const char *titleKey, const char *descKey) {
        auto *box = new QWidget(m_systemCard);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(websiteText(QString::fromLatin1(titleKey)), box);
        name->setFont(sized(name->font(), 0, true));
        inner->addWidget(name);
        auto *desc = new QLabel(websiteText(QString::fromLatin1(descKey)), box);
        desc->setWordWrap(true);
        desc->setStyleSheet(QStringLiteral("color: %1;").arg(CardStyle::grey().name()));
        inner->addWidget(desc);
        return box;
    };

    auto *finalRow = new QWidget(m_systemCard);
    auto *finalLayout = new QBoxLayout(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, finalRow);
    finalLayout->setContentsMargins(0, 8, 0, 8);
    finalLayout->addWidget(texts("final_rules", "final_rules_desc"), 1);
    m_finalRule = new QComboBox(finalRow);
    m_finalRule->setObjectName(QStringLiteral("finalRuleCombo"));
    m_finalRule->addItems({QStringLiteral("DIRECT"), QStringLiteral("PROXY")});
    m_finalRule->setCurrentIndex(m_switches.value(Setting::ruleProxyFinal.key()) ? 1 : 0);
    QComboBox *finalRule = m_finalRule;
    connect(finalRule, &QComboBox::activated, this, [this, finalRule](int index) {
        _saveSystemRule(Setting::ruleProxyFinal.key(), finalRule->itemText(index) == QStringLiteral("PROXY"));
    });
    finalLayout->addWidget(m_finalRule);
    column->addWidget(finalRow);

    for (int i = 0; i < 6; ++i) {
        const Switch &s = kSwitches[i];
        const QString key = s.setting->key();
        auto *row = new QWidget(m_systemCard);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->addWidget(texts(s.title, s.description), 1);
        auto *toggle = new QCheckBox(row);
        toggle->setObjectName(QStringLiteral("systemSwitch_") + key);
        toggle->setChecked(m_switches.value(key, s.setting->defaultValue()));
        connect(toggle, &QCheckBox::clicked, this, [this, key](bool checked) { _saveSystemRule(key, checked); });
        line->addWidget(toggle);
        column->addWidget(row);
    }
    column->addStretch();
}

void RuleEditorWebsiteTab::_applyWidth()
{
    const bool wide = width() >= 600;
    if (wide != m_wide) {
        m_wide = wide;
        _rebuildSystemCard();
    }
    m_row->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    QVBoxLayout *warningColumn = wide ? m_outer : m_scrolled;
    if (warningColumn->indexOf(m_warning) < 0) {
        (wide ? m_scrolled : m_outer)->removeWidget(m_warning);
        warningColumn->insertWidget(0, m_warning);
    }
    if (wide) {
        m_listCard->setFixedWidth(200);
        m_listCard->setMinimumHeight(0);
        m_listCard->setMaximumHeight(QWIDGETSIZE_MAX);
        m_contentField->setMinimumHeight(0);
        m_contentField->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_listCard->setMinimumWidth(0);
        m_listCard->setMaximumWidth(QWIDGETSIZE_MAX);
        m_listCard->setFixedHeight(240);
        m_contentField->setFixedHeight(300);
    }
}

void RuleEditorWebsiteTab::_applyGeneratorWidth()
{
    m_generatorRow->setDirection(m_generatorBox->width() >= 600 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void RuleEditorWebsiteTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyWidth();
}

bool RuleEditorWebsiteTab::eventFilter(QObject *watched, QEvent *event)
{
    // The generator box gets its new width after the tab's own resize, when the
    // layouts have run: its row is laid out by the width it has then.
    if (watched == m_generatorBox && event->type() == QEvent::Resize)
        _applyGeneratorWidth();
    return QWidget::eventFilter(watched, event);
}
