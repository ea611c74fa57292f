#include "screens/settings/user_profile_page.h"

#include "dialogs/login_dialog.h"
#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "services/auth_service.h"
#include "screens/settings/settings_page_parts.h"
#include "utils/ip_util.h"
#include "utils/supabase_errors.h"
#include "widgets/markdown_spinner.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>

namespace {

using engine::t;
using engine::windowIsNarrow;
static_assert(UserProfilePage::kNarrowBelow == engine::kDialogFillBreakpoint);

bool hasSession()
{
    try {
        return AuthService::instance().supabase()->currentSession().has_value();
    } catch (const std::exception &) {
        return false;
    }
}

QString sessionEmail()
{
    try {
        const auto session = AuthService::instance().supabase()->currentSession();
        return session ? session->user.email : QString();
    } catch (const std::exception &) {
        return {};
    }
}

QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureTextForm(e);
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

struct FormField {
    QLineEdit *edit = nullptr;
    QLabel *error = nullptr;
};

FormField addField(SimpleDialog *dialog, const char *labelKey, const QString &name, bool hidden)
{
    auto *label = new QLabel(t(labelKey), dialog);
    auto *edit = new QLineEdit(dialog);
    edit->setObjectName(name);
    edit->setPlaceholderText(t(labelKey));
    if (hidden)
        edit->setEchoMode(QLineEdit::Password);
    auto *error = new QLabel(dialog);
    error->setObjectName(name + QStringLiteral("Error"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().error.name()));
    error->hide();
    dialog->body()->addWidget(label);
    dialog->body()->addWidget(edit);
    dialog->body()->addWidget(error);
    return {edit, error};
}

// Shows the field's message; true when it passes.
bool check(const FormField &field, const QString &key)
{
    field.error->setText(key.isEmpty() ? QString() : engine::tr(key));
    field.error->setVisible(!key.isEmpty());
    return key.isEmpty();
}

// A form dialog: Cancel closes it, Confirm closes it with true only when validate() passes.
void addFormButtons(SimpleDialog *dialog, std::function<bool()> validate)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(t("common.actions.cancel"), dialog);
    cancel->setObjectName(QStringLiteral("formCancel"));
    engine::Dialogs::markCancel(cancel);
    auto *confirm = new QPushButton(t("common.actions.confirm"), dialog);
    confirm->setObjectName(QStringLiteral("formConfirm"));
    // Enter in a field submits the form.
    CardStyle::mainAction(confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { engine::Dialogs::close(dialog, false); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, validate] {
        if (validate())
            engine::Dialogs::close(dialog, true);
    });
    row->addWidget(cancel);
    row->addWidget(confirm);
    dialog->body()->addLayout(row);
}

struct Outcome {
    bool updated = false;
    std::optional<QString> error; // the failure's text form, when the call raised
};

// Awaits an account call started behind the open loading dialog and closes that dialog on every path.
QCoro::Task<Outcome> awaitBehindLoading(QPointer<QWidget> loading, QCoro::Task<bool> call)
{
    Outcome outcome;
    try {
        outcome.updated = co_await std::move(call);
    } catch (...) {
        outcome.error = failureText(std::current_exception());
    }
    if (loading)
        engine::Dialogs::close(loading);
    co_return outcome;
}

QCoro::Task<QVariant> openForm(SimpleDialog *dialog)
{
    co_return co_await SimpleDialog::open(dialog, true, false);
}

} // namespace

UserProfilePage::UserProfilePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("UserProfilePage"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    build();
    loadUserInformation();
    // A sign-in, a sign-out or a session the backend ended shows at once.
    connect(&AuthService::instance(), &AuthService::sessionChanged, this, [this] { build(); });
}

QString UserProfilePage::currentPasswordError(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("settings.userpage.password_required") : QString();
}

QString UserProfilePage::newEmailError(const QString &text)
{
    // \w read as ASCII letters, digits and underscore.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+@([A-Za-z0-9_-]+\\.)+[A-Za-z0-9_-]{2,4}\\z"));
    if (text.isEmpty())
        return QStringLiteral("settings.userpage.email_required");
    if (!pattern.match(text).hasMatch())
        return QStringLiteral("settings.userpage.invalid_email");
    return {};
}

QString UserProfilePage::newPasswordError(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("settings.userpage.password_required");
    if (text.size() < 6)
        return QStringLiteral("settings.userpage.password_too_short");
    return {};
}

QString UserProfilePage::confirmationError(const QString &text, const QString &newPassword)
{
    if (text.isEmpty())
        return QStringLiteral("settings.userpage.password_required");
    if (text != newPassword)
        return QStringLiteral("settings.userpage.passwords_do_not_match");
    return {};
}

QCoro::Task<> UserProfilePage::loadUserInformation()
{
    build();
    co_return;
}

QCoro::Task<> UserProfilePage::refresh()
{
    QPointer<UserProfilePage> self(this);
    m_refreshing = true;
    build();
    co_await AuthService::instance().userCanUseApiHttp();
    if (self)
        co_await loadUserInformation();
    if (!self)
        co_return;
    m_refreshing = false;
    build();
}

QCoro::Task<> UserProfilePage::_showToLoginORRegister()
{
    QPointer<UserProfilePage> self(this);
    const bool signedIn = co_await LoginDialog::showLoginDialog(true);
    if (signedIn && self)
        refresh();
}

QCoro::Task<> UserProfilePage::_showLogoutConfirmation()
{
    QPointer<UserProfilePage> self(this);
    const QList<DialogButton> buttons = destructiveButtons(t("common.actions.cancel"), false, t("settings.userpage.sign_out"), true);
    const QVariant result = co_await SimpleDialog::alert(t("settings.userpage.confirm_sign_out"),
                                                         t("settings.userpage.confirm_sign_out_message"), buttons, true);
    if (!(result.typeId() == QMetaType::Bool && result.toBool()))
        co_return;
    co_await AuthService::instance().signOut();
    co_await AuthService::instance().userCanUseApiHttp();
    if (self)
        loadUserInformation();
}

QCoro::Task<> UserProfilePage::_clickChangeEmail()
{
    if (!hasSession())
        co_return;
    QPointer<UserProfilePage> self(this);
    auto *dialog = new SimpleDialog(t("settings.userpage.change_email"), QString(), {}, 400);
    dialog->setObjectName(QStringLiteral("changeEmailDialog"));
    dialog->textLabel()->hide();
    const FormField password = addField(dialog, "settings.userpage.current_password", QStringLiteral("currentPassword"), true);
    const FormField email = addField(dialog, "settings.userpage.new_email", QStringLiteral("newEmail"), false);
    email.edit->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    auto entered = std::make_shared<QStringList>();
    addFormButtons(dialog, [password, email, entered] {
        const bool ok = check(password, currentPasswordError(password.edit->text()))
                        & check(email, newEmailError(email.edit->text()));
        if (ok)
            *entered = {password.edit->text(), email.edit->text()};
        return ok;
    });
    const QVariant confirmed = co_await openForm(dialog);
    if (!confirmed.toBool() || entered->size() != 2)
        co_return;

    IpLookupCancelToken cancel;
    QPointer<QWidget> loading = _showLoadingDialog(t("settings.userpage.updating_email"), &cancel);
    const Outcome outcome =
        co_await awaitBehindLoading(loading, AuthService::instance().updateEmail(entered->at(1), entered->at(0), &cancel));
    if (!self || cancel.isCancelled())
        co_return;
    if (outcome.error) {
        _showMessageDialog(*outcome.error, true);
    } else if (outcome.updated) {
        _showMessageDialog(t("settings.userpage.email_updated"));
        refresh();
    } else {
        _showMessageDialog(t("settings.userpage.email_update_failed"), true);
    }
}

QCoro::Task<> UserProfilePage::_clickChangePassword()
{
    if (!hasSession())
        co_return;
    QPointer<UserProfilePage> self(this);
    auto *dialog = new SimpleDialog(t("settings.userpage.change_password"), QString(), {}, 400);
    dialog->setObjectName(QStringLiteral("changePasswordDialog"));
    dialog->textLabel()->hide();
    const FormField current = addField(dialog, "settings.userpage.current_password", QStringLiteral("currentPassword"), true);
    const FormField next = addField(dialog, "settings.userpage.new_password", QStringLiteral("newPassword"), true);
    const FormField confirmation = addField(dialog, "settings.userpage.confirm_password", QStringLiteral("confirmPassword"), true);
    auto entered = std::make_shared<QStringList>();
    addFormButtons(dialog, [current, next, confirmation, entered] {
        const bool ok = check(current, currentPasswordError(current.edit->text()))
                        & check(next, newPasswordError(next.edit->text()))
                        & check(confirmation, confirmationError(confirmation.edit->text(), next.edit->text()));
        if (ok)
            *entered = {current.edit->text(), next.edit->text()};
        return ok;
    });
    const QVariant confirmed = co_await openForm(dialog);
    if (!confirmed.toBool() || entered->size() != 2)
        co_return;

    IpLookupCancelToken cancel;
    QPointer<QWidget> loading = _showLoadingDialog(t("settings.userpage.updating_password"), &cancel);
    const Outcome outcome =
        co_await awaitBehindLoading(loading, AuthService::instance().updatePassword(entered->at(0), entered->at(1), &cancel));
    if (!self || cancel.isCancelled())
        co_return;
    if (outcome.error)
        _showMessageDialog(*outcome.error, true);
    else if (outcome.updated)
        _showMessageDialog(t("settings.userpage.password_updated"));
}

QWidget *UserProfilePage::_showLoadingDialog(const QString &text, IpLookupCancelToken *cancel)
{
    // Cancel, or Escape, gives the window back at once and abandons the change.
    auto *dialog = new SimpleDialog(QString(), text, {DialogButton{t("common.actions.cancel"), false, false, true}}, 320);
    dialog->setObjectName(QStringLiteral("profileLoadingDialog"));
    dialog->titleLabel()->hide();
    auto *spinner = new MarkdownSpinner(dialog);
    spinner->setFixedSize(32, 32);
    dialog->body()->addWidget(spinner, 0, Qt::AlignHCenter);
    const QPointer<IpLookupCancelToken> token(cancel);
    connect(dialog->buttons().constFirst(), &QPushButton::clicked, dialog, [token] {
        if (token)
            token->cancel();
    });
    SimpleDialog::open(dialog, false);
    return dialog;
}

void UserProfilePage::_showMessageDialog(const QString &text, bool isError)
{
    const engine::Theme &theme = engine::AppTheme::current();
    const QColor colour = isError ? theme.error : QColor(0x2e, 0x7d, 0x32);
    auto *dialog = new SimpleDialog(t(isError ? "common.status.failed" : "common.status.success"), text,
                                    okButton(t("common.actions.ok")), 400);
    dialog->setObjectName(QStringLiteral("profileResultDialog"));
    dialog->titleLabel()->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    dialog->setTitleIcon(isError ? QStringLiteral("close-circle") : QStringLiteral("check-circle"), colour);
    SimpleDialog::open(dialog, true);
}

QWidget *UserProfilePage::_buildSectionHeader(const QString &title, QWidget *parent)
{
    return settingsparts::primaryLabel(title, parent);
}

QWidget *UserProfilePage::_buildActionTile(const QString &title, const QString &subtitle, const QString &icon,
                                           const QString &name, std::function<void()> onTap, QWidget *parent)
{
    auto *tile = new QPushButton(parent);
    tile->setObjectName(name);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setFlat(true);
    tile->setMinimumHeight(56);
    tile->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; }"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 6, 12, 6);
    auto *glyph = new QLabel(tile);
    glyph->setFixedWidth(28);
    icons::setIcon(glyph, icon, 22);
    row->addWidget(glyph);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = new QLabel(title, tile);
    auto *caption = new QLabel(subtitle, tile);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().onSurfaceVariant.name()));
    texts->addWidget(heading);
    texts->addWidget(caption);
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(tile);
    icons::setIcon(chevron, QStringLiteral("chevron-right"), 20);
    row->addWidget(chevron);
    for (auto *child : tile->findChildren<QLabel *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(tile, &QPushButton::clicked, this, std::move(onTap));
    return tile;
}

QWidget *UserProfilePage::_buildUserInfoPanel(QWidget *parent)
{
    const engine::Theme &theme = engine::AppTheme::current();
    const bool narrow = m_builtNarrow;
    const bool signedIn = hasSession();
    const QString email = sessionEmail();

    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("profilePanel"));
    panel->setStyleSheet(QStringLiteral("#profilePanel { background: %1; border-radius: 12px; }")
                             .arg(theme.surfaceVariant.name()));
    auto *avatar = new QLabel(panel);
    avatar->setFixedSize(48, 48);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 24px;").arg(theme.primary.name()));
    icons::setIcon(avatar, QStringLiteral("account"), 28, theme.onPrimary);

    auto *emailLabel = new QLabel(panel);
    emailLabel->setObjectName(QStringLiteral("profileEmail"));
    const QString shown = email.isEmpty() ? t("settings.userpage.not_logged_in") : email;
    QFont bold = emailLabel->font();
    bold.setBold(true);
    emailLabel->setFont(bold);
    emailLabel->setText(shownEmail(emailLabel, shown));
    emailLabel->setToolTip(shown);
    auto *caption = new QLabel(t("settings_fix.userpage.account_info"), panel);

    auto *button = new QPushButton(panel);
    button->setObjectName(QStringLiteral("profileAccountButton"));
    button->setCursor(Qt::PointingHandCursor);
    if (signedIn) {
        button->setText(t("settings.userpage.logout"));
        icons::setIcon(button, QStringLiteral("logout"), 16, theme.error);
        QColor faint = theme.error;
        faint.setAlphaF(0.1);
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border-radius: 8px; padding: 6px 12px; }")
                                  .arg(theme.error.name(), faint.name(QColor::HexArgb)));
        connect(button, &QPushButton::clicked, this, [this] { _showLogoutConfirmation(); });
    } else {
        button->setText(t("settings.userpage.sign_in_register"));
        icons::setIcon(button, QStringLiteral("login"), 16);
        connect(button, &QPushButton::clicked, this, [this] { _showToLoginORRegister(); });
    }

    QWidget *refreshControl = nullptr;
    if (m_refreshing) {
        auto *spinner = new MarkdownSpinner(panel);
        spinner->setObjectName(QStringLiteral("profileRefreshSpinner"));
        // Sized by the panel, which is the page less its padding on both sides.
        const int panelWidth = width() - 2 * contentPadding();
        const int side = panelWidth < 500 ? 20 : 24;
        spinner->setFixedSize(side, side);
        refreshControl = spinner;
    } else {
        auto *refreshButton = new QToolButton(panel);
        refreshButton->setObjectName(QStringLiteral("profileRefresh"));
        icons::setIcon(refreshButton, QStringLiteral("refresh"), 18);
        refreshButton->setCursor(Qt::PointingHandCursor);
        refreshButton->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 6px; padding: 2px 6px; }")
                                         .arg(theme.outline.name()));
        connect(refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
        refreshControl = refreshButton;
    }

    auto *texts = new QVBoxLayout;
    texts->addWidget(emailLabel);
    texts->addWidget(caption);
    auto *row = new QHBoxLayout;
    row->addWidget(avatar);
    row->addLayout(texts, 1);
    if (!narrow)
        row->addWidget(button);
    row->addWidget(refreshControl, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->addLayout(row);
    if (narrow)
        column->addWidget(button);
    return panel;
}

int UserProfilePage::contentPadding() const { return m_builtNarrow ? 4 : 24; }

QString UserProfilePage::shownEmail(const QLabel *label, const QString &text) const
{
    // Narrow, the address is cut to the page's width rather than widening the page.
    if (!m_builtNarrow)
        return text;
    return label->fontMetrics().elidedText(text, Qt::ElideRight, qMax(80, width() - 120));
}

void UserProfilePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (windowIsNarrow() != m_builtNarrow) {
        build();
        return;
    }
    if (m_builtNarrow)
        if (auto *email = findChild<QLabel *>(QStringLiteral("profileEmail")))
            email->setText(shownEmail(email, email->toolTip()));
}

void UserProfilePage::build()
{
    m_builtNarrow = windowIsNarrow();
    const int padding = contentPadding();
    settingsparts::replaceScrollingContent(this, m_outer, m_content, QMargins(padding, padding, padding, padding),
                                           [this](QVBoxLayout *column) { fill(column); });
}

void UserProfilePage::fill(QVBoxLayout *column)
{
    QWidget *inner = column->parentWidget();
    column->setSpacing(12);
    auto *title = settingsparts::boldLabel(t("settings.userpage.title"), inner, 16);
    title->setObjectName(QStringLiteral("profileTitle"));
    column->addWidget(title);
    column->addWidget(_buildUserInfoPanel(inner));
    column->addWidget(_buildSectionHeader(t("settings.userpage.account_security"), inner));

    QFrame *card = CardStyle::card(inner, QStringLiteral("securityCard"), 12, engine::AppTheme::current().outline.name());
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(_buildActionTile(t("settings.userpage.change_password"),
                                     t("settings.userpage.change_password_description"), QStringLiteral("lock"),
                                     QStringLiteral("changePasswordRow"), [this] { _clickChangePassword(); }, card));
    auto *line = new QFrame(card);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(engine::AppTheme::current().outline.name()));
    rows->addWidget(line);
    rows->addWidget(_buildActionTile(t("settings.userpage.change_email"), t("settings.userpage.change_email_description"),
                                     QStringLiteral("email-outline"), QStringLiteral("changeEmailRow"),
                                     [this] { _clickChangeEmail(); }, card));
    // Both need a session: signed out they are off, and say why.
    const bool signedIn = hasSession();
    for (const char *name : {"changePasswordRow", "changeEmailRow"}) {
        auto *tile = card->findChild<QWidget *>(QString::fromLatin1(name));
        tile->setEnabled(signedIn);
        tile->setToolTip(signedIn ? QString() : t("settings.userpage.not_logged_in"));
    }
    column->addWidget(card);
    column->addStretch(1);
}
