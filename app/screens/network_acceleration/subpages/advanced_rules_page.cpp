#include "screens/network_acceleration/subpages/advanced_rules_page.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/rule_editor_website_tab.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/route_rules_text.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "widgets/markdown_spinner.h"
#include "widgets/dialog_close_button.h"
#include "widgets/sliced_text_edit.h"

#include <QClipboard>
#include <QFuture>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>
#include <optional>

namespace {

QString advancedText(const QString &key) { return engine::tr(QStringLiteral("network_acceleration_fix.advanced_rules_page.") + key); }
using engine::t;


QColor errorBackground()
{
    QColor error = engine::AppTheme::current().error;
    if (!error.isValid())
        error = QColor(0xF4, 0x43, 0x36);
    error.setAlpha(204);
    return error;
}

using CardStyle::monospace;
using CardStyle::sectionTitle;

} // namespace

AdvancedRulesPage::AdvancedRulesPage()
{
    setObjectName(QStringLiteral("AdvancedRulesPage"));
    const engine::Theme &theme = engine::AppTheme::current();
    setStyleSheet(QStringLiteral("QFrame#AdvancedRulesPage { background: %1; border-radius: 16px; }")
                      .arg(theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff")));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);

    auto *header = new QHBoxLayout;
    auto *headerIcon = new QLabel(this);
    icons::setIcon(headerIcon, QStringLiteral("code-tags"), 24);
    header->addWidget(headerIcon);
    auto *title = new QLabel(advancedText(QStringLiteral("title")), this);
    title->setObjectName(QStringLiteral("advancedRulesTitle"));
    QFont tf = title->font();
    tf.setBold(true);
    tf = engine::scaledFont(tf, 1.25);
    title->setFont(tf);
    header->addWidget(title, 1);
    QToolButton *close = dialogCloseButton(this, QStringLiteral("advancedRulesClose"), t("common.actions.close"));
    header->addWidget(close);
    layout->addLayout(header);

    m_stack = new QStackedWidget(this);
    auto *loading = new QWidget(m_stack);
    loading->setObjectName(QStringLiteral("advancedRulesLoading"));
    (new QVBoxLayout(loading))->addWidget(new MarkdownSpinner(loading), 0, Qt::AlignCenter);
    m_stack->addWidget(loading);
    m_stack->addWidget(_buildBody());
    layout->addWidget(m_stack, 1);
    _loadAdvancedRules();
}

AdvancedRulesPage *AdvancedRulesPage::open()
{
    auto *page = new AdvancedRulesPage;
    engine::DialogOptions options = engine::Dialogs::applyLayout(page, QSize(900, 750), {}, 800);
    engine::Dialogs::show(page, options);
    return page;
}

QString AdvancedRulesPage::exampleText()
{
    return QStringLiteral("[\n"
                          "  {\n"
                          "    \"process_name\": [\"Windows App.app\",\"test.app\"],\n"
                          "    \"network\": \"tcp\",\n"
                          "    \"port\": [5900, 3389],\n"
                          "    \"outbound\": \"direct\"\n"
                          "  },\n"
                          "  {\n"
                          "    \"process_name\": [\"mytest\"],\n"
                          "    \"network\": \"tcp\",\n"
                          "    \"port\": 3266,\n"
                          "    \"outbound\": \"direct\"\n"
                          "  }\n"
                          "]");
}

QString AdvancedRulesPage::_documentation()
{
    return QStringList{advancedText(QStringLiteral("doc_process_name")), advancedText(QStringLiteral("doc_network")), advancedText(QStringLiteral("doc_port")),
                       advancedText(QStringLiteral("doc_outbound"))}
        .join(QStringLiteral("\n\n"));
}

QWidget *AdvancedRulesPage::_buildBody()
{
    auto *body = new QWidget(m_stack);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    auto *warning = new QLabel(advancedText(QStringLiteral("warning")), body);
    warning->setObjectName(QStringLiteral("advancedRulesWarning"));
    warning->setWordWrap(true);
    warning->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px;")
                               .arg(engine::AppTheme::current().tint(CardStyle::orangeColour()).name(), CardStyle::kOrange));
    icons::setLeadingIcon(warning, QStringLiteral("alert"), 18, CardStyle::orangeColour());
    column->addWidget(warning);

    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(sectionTitle(advancedText(QStringLiteral("example_title")), body));
    auto *exampleBox = new QWidget(body);
    auto *exampleLayout = new QVBoxLayout(exampleBox);
    exampleLayout->setContentsMargins(0, 0, 0, 0);
    auto *copyRow = new QHBoxLayout;
    copyRow->addStretch();
    auto *copy = new QPushButton(advancedText(QStringLiteral("copy_button")), exampleBox);
    copy->setObjectName(QStringLiteral("advancedCopyButton"));
    icons::setIcon(copy, QStringLiteral("content-copy"), 16);
    connect(copy, &QPushButton::clicked, this, [this] { _copyExample(); });
    copyRow->addWidget(copy);
    exampleLayout->addLayout(copyRow);
    auto *example = new QPlainTextEdit(exampleText(), exampleBox);
    example->setObjectName(QStringLiteral("advancedExample"));
    example->setReadOnly(true);
    example->setFont(monospace(example->font()));
    exampleLayout->addWidget(example, 1);
    left->addWidget(exampleBox, 3);
    left->addWidget(sectionTitle(advancedText(QStringLiteral("documentation_title")), body));
    auto *documentation = new QPlainTextEdit(_documentation(), body);
    documentation->setObjectName(QStringLiteral("advancedDocumentation"));
    documentation->setReadOnly(true);
    documentation->setStyleSheet(QStringLiteral("background: %1;").arg(engine::AppTheme::current().tint(QColor(0x21, 0x96, 0xF3)).name()));
    left->addWidget(documentation, 2);
    columns->addLayout(left, 1);

    auto *right = new QVBoxLayout;
    right->addWidget(sectionTitle(advancedText(QStringLiteral("input_title")), body));
    m_editor = new SlicedTextEdit(body);
    m_editor->setTabChangesFocus(true);
    m_editor->setObjectName(QStringLiteral("advancedEditor"));
    m_editor->setFont(monospace(m_editor->font()));
    m_editor->setPlaceholderText(advancedText(QStringLiteral("input_hint")));
    right->addWidget(m_editor, 1);
    columns->addLayout(right, 1);
    column->addLayout(columns, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *clear = new QPushButton(advancedText(QStringLiteral("clear_button")), body);
    clear->setObjectName(QStringLiteral("advancedClearButton"));
    // Flat: the error colour reads on the surface, not on the grey of a raised bevel.
    clear->setFlat(true);
    clear->setStyleSheet(QStringLiteral("color: %1;").arg(errorBackground().toRgb().name(QColor::HexRgb)));
    icons::setIcon(clear, QStringLiteral("delete"), 16, errorBackground().toRgb());
    connect(clear, &QPushButton::clicked, this, [this] { _clearAdvancedRules(); });
    buttons->addWidget(clear);
    auto *save = new QPushButton(advancedText(QStringLiteral("save_button")), body);
    save->setObjectName(QStringLiteral("advancedSaveButton"));
    icons::setIcon(save, QStringLiteral("content-save"), 16);
    CardStyle::mainAction(save);
    connect(save, &QPushButton::clicked, this, [this] { _saveAdvancedRules(); });
    buttons->addWidget(save);
    column->addLayout(buttons);
    return body;
}

QCoro::Task<> AdvancedRulesPage::_loadAdvancedRules()
{
    QPointer<AdvancedRulesPage> self(this);
    m_loading = true;
    // The rule editor's limit: a larger file is shown empty, never saved over, and can be cleared.
    if (ServerCoreManager::advancedRulesFileBytes() > RuleEditorWebsiteTab::kMaxRuleFileBytes) {
        m_tooLarge = true;
        m_editor->setReadOnly(true);
        m_loading = false;
        m_stack->setCurrentIndex(1);
        _showTooLarge();
        co_return;
    }
    QString text;
    try {
        text = co_await ServerCoreManager::loadAdvancedRulesFromFile();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << QStringLiteral("Error loading advanced rules: ") + QString::fromUtf8(e.what());
        text.clear();
    }
    if (!self)
        co_return;
    m_stack->setCurrentIndex(1);
    // A large text goes in a slice per turn, the editor busy and its bar showing meanwhile.
    if (text.size() > SlicedTextEdit::kAtOnceChars) {
        m_editor->setPlainTextSliced(std::move(text), [this] {
            m_editor->moveCursor(QTextCursor::Start);
            m_loading = false;
        });
        co_return;
    }
    m_editor->setPlainText(text);
    m_loading = false;
}

void AdvancedRulesPage::_showTooLarge()
{
    engine::Messages::showTitledMessage(t("common.status.error"), engine::tr(QStringLiteral("network_acceleration.rule_editor_page.too_large")),
                                        errorBackground(), 3000);
}

QCoro::Task<> AdvancedRulesPage::_saveAdvancedRules()
{
    if (m_loading || m_editor->isBusy())
        co_return;
    if (m_tooLarge) {
        _showTooLarge();
        co_return;
    }
    QPointer<AdvancedRulesPage> self(this);
    using RouteRulesText::AdvancedRulesCheck;
    struct Checked {
        QString text;
        AdvancedRulesCheck check;
        qsizetype bytes;
    };
    const auto checked = [](QString text) {
        Checked out{text.trimmed(), AdvancedRulesCheck::Empty, 0};
        out.check = RouteRulesText::checkAdvancedRules(out.text);
        out.bytes = out.text.toUtf8().size();
        return out;
    };
    Checked result;
    if (m_editor->document()->characterCount() > SlicedTextEdit::kAtOnceChars) {
        // Taken out a slice per turn, then checked on a worker; the editor takes no input meanwhile.
        std::optional<QString> text = co_await m_editor->textSliced();
        if (!self || !text)
            co_return;
        m_editor->setBusy(true);
        QFuture<Checked> checking = QtConcurrent::run(checked, std::move(*text));
        result = co_await checking;
        if (!self)
            co_return;
    } else {
        result = checked(m_editor->toPlainText());
    }
    m_editor->setBusy(false);
    if (result.check == AdvancedRulesCheck::InvalidJson || result.check == AdvancedRulesCheck::NotArray) {
        const QString key = result.check == AdvancedRulesCheck::InvalidJson ? QStringLiteral("error_invalid_json") : QStringLiteral("error_invalid_format");
        engine::Messages::showTitledMessage(t("common.status.error"), advancedText(key), CardStyle::withOpacity(CardStyle::orangeColour(), 0.8), 3000);
        co_return;
    }
    // Saved larger, the file could not be opened here again.
    if (result.bytes > RuleEditorWebsiteTab::kMaxRuleFileBytes) {
        _showTooLarge();
        co_return;
    }
    m_editor->setBusy(true);
    const bool saved = co_await ServerCoreManager::saveAdvancedRulesToFile(result.text);
    if (!self)
        co_return;
    m_editor->setBusy(false);
    if (saved)
        engine::Messages::showTitledMessage(t("common.status.success"),
                                            advancedText(result.text.isEmpty() ? QStringLiteral("success_cleared") : QStringLiteral("success_saved")),
                                            CardStyle::withOpacity(CardStyle::greenColour(), 0.8), 2000);
    else
        engine::Messages::showTitledMessage(t("common.status.error"), advancedText(QStringLiteral("error_save_failed")), errorBackground(), 3000);
}

QCoro::Task<> AdvancedRulesPage::_clearAdvancedRules()
{
    if (m_loading || m_editor->isBusy())
        co_return;
    QPointer<AdvancedRulesPage> self(this);
    auto *question = new SimpleDialog(advancedText(QStringLiteral("clear_confirm_title")), advancedText(QStringLiteral("clear_confirm_message")),
                                      destructiveButtons(advancedText(QStringLiteral("cancel")), false, advancedText(QStringLiteral("clear_confirm")), true));
    question->setObjectName(QStringLiteral("advancedClearQuestion"));
    const QVariant answer = co_await SimpleDialog::open(question, true, false);
    if (!self || answer.toBool() != true || m_editor->isBusy())
        co_return;
    self->m_editor->clear();
    m_editor->setBusy(true);
    const bool saved = co_await ServerCoreManager::saveAdvancedRulesToFile(QString());
    if (!self)
        co_return;
    m_editor->setBusy(false);
    if (saved && m_tooLarge) {
        m_tooLarge = false;
        m_editor->setReadOnly(false);
    }
    if (saved)
        engine::Messages::showTitledMessage(t("common.status.success"), advancedText(QStringLiteral("success_cleared")), CardStyle::withOpacity(CardStyle::orangeColour(), 0.8), 2000);
    else
        engine::Messages::showTitledMessage(t("common.status.error"), advancedText(QStringLiteral("error_clear_failed")), errorBackground(), 3000);
}

void AdvancedRulesPage::_copyExample()
{
    QGuiApplication::clipboard()->setText(exampleText());
    engine::Messages::showTitledMessage(t("common.status.success"), advancedText(QStringLiteral("copied")), {}, 2000);
}
