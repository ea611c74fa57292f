#include "screens/network_acceleration/subpages/server_selection_relay_dialog.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "utils/port_number.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using engine::t;

} // namespace

RelayDialog::RelayDialog(bool editing, const RelayForm &form, const QList<SorvikParentServer> &parents, QWidget *parent)
    : QFrame(parent), m_formParent(form.parentId)
{
    setObjectName(QStringLiteral("relayDialog"));
    const engine::Theme &theme = engine::AppTheme::current();
    setStyleSheet(QStringLiteral("QFrame#relayDialog { background: %1; border-radius: 16px; }")
                      .arg(theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff")));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(editing ? t("serverselectionpage.Edit_sorvik_proxy") : t("serverselectionpage.Add_sorvik_proxy"));
    title->setObjectName(QStringLiteral("relayDialogTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titleRow->addWidget(title, 1);
    auto *paste = new QToolButton;
    paste->setObjectName(QStringLiteral("relayPaste"));
    icons::setIcon(paste, QStringLiteral("clipboard"), 18);
    paste->setToolTip(t("serverselectionpage.Import_from_clipboard"));
    connect(paste, &QToolButton::clicked, this, [this] { importFromClipboard(); });
    titleRow->addWidget(paste);
    layout->addLayout(titleRow);

    auto *fields = new QWidget;
    auto *column = new QVBoxLayout(fields);
    // The 400-pixel fields fill the scroll area's width: side margins would add a sideways scroll bar.
    column->setContentsMargins(0, 0, 0, 0);
    auto field = [&](const QString &name, const char *label, const char *hint, const QString &value) {
        column->addWidget(new QLabel(t(label)));
        auto *edit = new QLineEdit(value);
        edit->setObjectName(name);
        edit->setFixedWidth(400);
        if (hint)
            edit->setPlaceholderText(t(hint));
        column->addWidget(edit);
        return edit;
    };
    m_name = field(QStringLiteral("relayName"), "serverselectionpage.Custom_name", "serverselectionpage.Custom_name_hint", form.name);
    column->addWidget(new QLabel(t("serverselectionpage.Parent_server")));
    m_parent = new QComboBox;
    m_parent->setObjectName(QStringLiteral("relayParent"));
    m_parent->setFixedWidth(400);
    // The parent's name in the interface's language only.
    const bool chinese = engine::Translations::localeCode().startsWith(QLatin1String("zh"));
    for (const SorvikParentServer &p : parents)
        m_parent->addItem(p.value(chinese ? QStringLiteral("namecn") : QStringLiteral("nameen")).toString(),
                          p.value(QStringLiteral("id")).toString());
    const int at = m_parent->findData(form.parentId);
    m_parent->setCurrentIndex(at);
    column->addWidget(m_parent);
    m_host = field(QStringLiteral("relayHost"), "serverselectionpage.Socks5_host", "serverselectionpage.Socks5_host_hint", form.host);
    m_port = field(QStringLiteral("relayPort"), "serverselectionpage.Socks5_port", "serverselectionpage.Socks5_port_hint", form.port);
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    m_user = field(QStringLiteral("relayUser"), "serverselectionpage.Username", "serverselectionpage.Optional", form.user);
    m_password = field(QStringLiteral("relayPassword"), "serverselectionpage.Password", "serverselectionpage.Optional", form.password);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(fields);
    scroll->setMinimumHeight(360);
    layout->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    auto *download = new QToolButton;
    download->setObjectName(QStringLiteral("relayDialogWebsite"));
    icons::setIcon(download, QStringLiteral("download"), 18);
    download->setToolTip(t("serverselectionpage.Download_sorvik_app_tooltip"));
    connect(download, &QToolButton::clicked, this, &RelayDialog::websiteRequested);
    actions->addWidget(download);
    actions->addStretch();
    auto *cancel = new QPushButton(t("common.actions.cancel"));
    cancel->setObjectName(QStringLiteral("relayCancel"));
    engine::Dialogs::markCancel(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this, false); });
    auto *saveButton = new QPushButton(t("common.actions.save"));
    saveButton->setObjectName(QStringLiteral("relaySave"));
    CardStyle::mainAction(saveButton);
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    actions->addWidget(cancel);
    actions->addWidget(saveButton);
    layout->addLayout(actions);
    setFixedWidth(460);
}

void RelayDialog::importFromClipboard()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    const std::optional<ServerSelectionPage::ClipboardRelay> relay =
        text.isEmpty() ? std::nullopt : ServerSelectionPage::parseRelayAddress(text);
    if (!relay) {
        engine::Messages::showBottomMessage(t("serverselectionpage.Invalid_clipboard_format"), false, ServerSelectionPage::kPlainMessageMs);
        return;
    }
    m_host->setText(relay->host);
    m_port->setText(relay->port);
    m_user->setText(relay->user);
    m_password->setText(relay->password);
}

void RelayDialog::save()
{
    RelayForm form;
    form.name = m_name->text().trimmed();
    form.parentId = m_parent->count() > 0 ? m_parent->currentData().toString() : m_formParent;
    form.host = m_host->text().trimmed();
    form.port = m_port->text().trimmed();
    form.user = m_user->text().trimmed();
    form.password = m_password->text().trimmed();
    const char *missing = form.name.isEmpty()       ? "serverselectionpage.Name_required"
                          : form.parentId.isEmpty() ? "serverselectionpage.Parent_server_required"
                          : form.host.isEmpty()     ? "serverselectionpage.Host_required"
                          : form.port.isEmpty()     ? "serverselectionpage.Port_required"
                          : !PortNumber::parseUsable(form.port) ? "serverselectionpage.Port_invalid"
                                                    : nullptr;
    if (missing) {
        engine::Messages::showBottomMessage(t(missing), false, ServerSelectionPage::kPlainMessageMs);
        return;
    }
    engine::Dialogs::close(this, QVariant::fromValue(form));
}
