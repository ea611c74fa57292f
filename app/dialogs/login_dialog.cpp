#include "dialogs/login_dialog.h"

#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/home_page/screen_waits.h"
#include "screens/home_page/simple_dialog.h"
#include "services/auth_service.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "utils/endpoints.h"
#include "utils/supabase_errors.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "widgets/markdown_spinner.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <utility>

namespace {

constexpr int kCardWidth = 480;
constexpr int kFadeMs = 300;

using engine::t;

QLabel *errorLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // backend messages are shown, never interpreted
    QPalette p = label->palette();
    const QColor error = engine::AppTheme::current().error;
    p.setColor(QPalette::WindowText, error.isValid() ? error : QColor(0xB3, 0x26, 0x1E));
    label->setPalette(p);
    label->hide();
    return label;
}

// A field's label stays while the user types, unlike a placeholder.
QLabel *fieldLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The fields' leading icons, drawn here so that no emoji font is needed.
template <typename Draw>
QIcon drawnIcon(const QColor &colour, Draw draw)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(p);
    return QIcon(pixmap);
}

QIcon envelopeIcon(const QColor &colour)
{
    return drawnIcon(colour, [](QPainter &p) {
        p.drawRoundedRect(QRectF(5, 9, 22, 15), 2.5, 2.5);
        p.drawPolyline(QPolygonF({QPointF(6, 10.5), QPointF(16, 18), QPointF(26, 10.5)}));
    });
}

QIcon lockIcon(const QColor &colour)
{
    return drawnIcon(colour, [&colour](QPainter &p) {
        p.drawArc(QRectF(10, 5, 12, 14), 0, 180 * 16);
        p.drawLine(QPointF(10, 12), QPointF(10, 15));
        p.drawLine(QPointF(22, 12), QPointF(22, 15));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(7, 15, 18, 13), 2.5, 2.5);
    });
}

} // namespace

LoginDialog::LoginDialog(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("LoginDialog"));
    build();
    applyMode();
    fadeTo(1.0, kFadeMs);
    _loadLastEmail();
}

QCoro::Task<bool> LoginDialog::showLoginDialog(bool barrierDismissible)
{
    engine::DialogOptions options;
    options.barrierDismissible = barrierDismissible;
    options.dismissResult = false;
    const QVariant result = co_await engine::Dialogs::show(new LoginDialog, options);
    co_return result.toBool();
}

void LoginDialog::build()
{
    const engine::Theme &theme = engine::AppTheme::current();
    setFixedWidth(kCardWidth);
    setStyleSheet(QStringLiteral("QFrame#LoginDialog { background: %1; border-radius: 20px; }")
                      .arg(theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff")));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 16, 32, 28);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("loginClose"));
    icons::setIcon(m_close, QStringLiteral("close"), 18);
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedSize(32, 32);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; }"));
    engine::Dialogs::markCancel(m_close);
    connect(m_close, &QToolButton::clicked, this, [this] { engine::Dialogs::close(this, false); });
    closeRow->addWidget(m_close);
    outer->addLayout(closeRow);

    m_content = new QWidget(this);
    m_opacity = new QGraphicsOpacityEffect(m_content);
    m_opacity->setOpacity(0.0);
    m_content->setGraphicsEffect(m_opacity);
    outer->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_icon = new QLabel(m_content);
    m_icon->setObjectName(QStringLiteral("loginIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setFixedSize(64, 64);
    m_icon->setStyleSheet(QStringLiteral("QLabel { border-radius: 32px; background: %1; color: %2; font-size: 28px; }")
                              .arg(theme.primary.isValid() ? theme.primary.name() : QStringLiteral("#3D7BFF"),
                                   theme.onPrimary.isValid() ? theme.onPrimary.name() : QStringLiteral("#ffffff")));
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(m_content);
    m_title->setObjectName(QStringLiteral("loginTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont = engine::scaledFont(titleFont, 1.6);
    m_title->setFont(titleFont);
    layout->addWidget(m_title);
    m_subtitle = new QLabel(m_content);
    m_subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    layout->addWidget(m_subtitle);

    m_emailLabel = fieldLabel(m_content, "loginEmailLabel");
    layout->addWidget(m_emailLabel);
    m_email = new QLineEdit(m_content);
    m_email->setObjectName(QStringLiteral("loginEmail"));
    const QColor iconColour = palette().color(QPalette::PlaceholderText);
    m_email->addAction(envelopeIcon(iconColour), QLineEdit::LeadingPosition);
    m_email->setMinimumHeight(36);
    layout->addWidget(m_email);
    m_emailError = errorLabel(m_content, "loginEmailError");
    layout->addWidget(m_emailError);

    m_passwordLabel = fieldLabel(m_content, "loginPasswordLabel");
    layout->addWidget(m_passwordLabel);
    auto *passwordRow = new QHBoxLayout;
    m_password = new QLineEdit(m_content);
    m_password->setObjectName(QStringLiteral("loginPassword"));
    m_password->addAction(lockIcon(iconColour), QLineEdit::LeadingPosition);
    m_password->setMinimumHeight(36);
    passwordRow->addWidget(m_password);
    m_eye = new QToolButton(m_content);
    m_eye->setObjectName(QStringLiteral("loginEye"));
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    connect(m_eye, &QToolButton::clicked, this, [this] {
        m_passwordHidden = !m_passwordHidden;
        applyMode();
    });
    passwordRow->addWidget(m_eye);
    layout->addLayout(passwordRow);
    m_passwordError = errorLabel(m_content, "loginPasswordError");
    layout->addWidget(m_passwordError);

    m_error = errorLabel(m_content, "loginErrorText");
    m_error->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_error);

    m_termsRow = new QWidget(m_content);
    auto *termsLayout = new QHBoxLayout(m_termsRow);
    termsLayout->setContentsMargins(0, 0, 0, 0);
    m_terms = new QCheckBox(m_termsRow);
    m_terms->setObjectName(QStringLiteral("loginTerms"));
    termsLayout->addWidget(m_terms);
    m_termsText = new QLabel(m_termsRow);
    m_termsText->setObjectName(QStringLiteral("loginTermsText"));
    m_termsText->setWordWrap(true);
    m_termsText->setTextFormat(Qt::RichText);
    connect(m_termsText, &QLabel::linkActivated, this, [](const QString &link) {
        const QString site = Endpoints::get(QStringLiteral("makerWebSite"));
        engine::UrlLauncher::launch(QUrl(site + (link == QLatin1String("privacy") ? "/privacy" : "/terms")),
                                    engine::LaunchMode::externalBrowser);
    });
    termsLayout->addWidget(m_termsText, 1);
    layout->addWidget(m_termsRow);

    m_submit = new QPushButton(m_content);
    m_submit->setObjectName(QStringLiteral("loginSubmit"));
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setMinimumHeight(40);
    // Enter in either field submits (the barrier presses the default button once).
    CardStyle::mainAction(m_submit, [] {
        const engine::Theme &now = engine::AppTheme::current();
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid %1; border-radius: 8px; font-weight: bold; }"
                              "QPushButton:focus { border-color: %2; }"
                              "QPushButton:disabled { background: %3; border-color: %3; }")
            .arg(now.primary.name(), now.onPrimary.name(), now.primary.lighter(140).name());
    });
    MarkdownSpinner::inButton(m_submit, theme.primary.isValid() ? theme.onPrimary : palette().color(QPalette::ButtonText))
        ->setObjectName(QStringLiteral("loginSubmitSpinner"));
    connect(m_submit, &QPushButton::clicked, this, [this] { _submit(); });
    layout->addWidget(m_submit);

    auto *orRow = new QHBoxLayout;
    auto line = [this] {
        auto *f = new QFrame(m_content);
        f->setFrameShape(QFrame::HLine);
        f->setFrameShadow(QFrame::Plain);
        return f;
    };
    orRow->addWidget(line(), 1);
    m_orLabel = new QLabel(m_content);
    m_orLabel->setObjectName(QStringLiteral("loginOr"));
    orRow->addWidget(m_orLabel);
    orRow->addWidget(line(), 1);
    layout->addLayout(orRow);

    m_switch = new QPushButton(m_content);
    m_switch->setObjectName(QStringLiteral("loginModeSwitch"));
    m_switch->setFlat(true);
    m_switch->setStyleSheet(CardStyle::linkFocusStyle());
    m_switch->setCursor(Qt::PointingHandCursor);
    connect(m_switch, &QPushButton::clicked, this, [this] { _switchMode(); });
    layout->addWidget(m_switch);

    m_forgot = new QPushButton(m_content);
    m_forgot->setObjectName(QStringLiteral("loginForgotPassword"));
    m_forgot->setFlat(true);
    m_forgot->setStyleSheet(CardStyle::linkFocusStyle());
    m_forgot->setCursor(Qt::PointingHandCursor);
    MarkdownSpinner::inButton(m_forgot, theme.primary.isValid() ? theme.primary : palette().color(QPalette::Highlight), 16)
        ->setObjectName(QStringLiteral("loginForgotSpinner"));
    connect(m_forgot, &QPushButton::clicked, this, [this] { _forgotPassword(); });
    layout->addWidget(m_forgot);
    retranslate();
}

void LoginDialog::retranslate()
{
    m_close->setToolTip(t("auth.login.close"));
    m_emailLabel->setText(t("auth.login.email"));
    m_passwordLabel->setText(t("auth.login.password"));
    m_orLabel->setText(t("common.or"));
}

void LoginDialog::applyMode()
{
    const bool signIn = m_mode == Mode::signIn;
    icons::setIcon(m_icon, signIn ? QStringLiteral("account") : QStringLiteral("account-plus"), 32,
                   engine::AppTheme::current().onPrimary.isValid() ? engine::AppTheme::current().onPrimary : QColor(Qt::white));
    m_title->setText(t(signIn ? "auth.login.title" : "auth.signup.title"));
    m_subtitle->setText(t(signIn ? "auth.login.subtitle" : "auth.signup.subtitle"));
    m_eye->setVisible(!signIn);
    icons::setIcon(m_eye, m_passwordHidden ? QStringLiteral("eye") : QStringLiteral("eye-off"), 18);
    m_password->setEchoMode(signIn || m_passwordHidden ? QLineEdit::Password : QLineEdit::Normal);
    m_termsRow->setVisible(!signIn);
    if (!signIn) {
        // The sentence is cut at its two placeholders; text after "{{privacy}}" is dropped.
        const QString sentence = t("auth.signup.terms_agreement");
        const int terms = sentence.indexOf(QLatin1String("{{terms}}"));
        const int privacy = sentence.indexOf(QLatin1String("{{privacy}}"));
        const QString before = terms >= 0 ? sentence.left(terms) : sentence;
        const QString middle = terms >= 0 && privacy > terms ? sentence.mid(terms + 9, privacy - terms - 9) : QString();
        m_termsText->setText(before.toHtmlEscaped() + QStringLiteral("<a href=\"terms\">") +
                             t("auth.signup.terms_of_service").toHtmlEscaped() + QStringLiteral("</a>") +
                             middle.toHtmlEscaped() + QStringLiteral("<a href=\"privacy\">") +
                             t("auth.signup.privacy_policy").toHtmlEscaped() + QStringLiteral("</a>"));
    }
    m_switch->setText(t(signIn ? "auth.login.no_account" : "auth.signup.has_account"));
    m_forgot->setVisible(signIn);
    setLoading(m_loading);
}

void LoginDialog::setLoading(bool loading)
{
    m_loading = loading;
    const bool signIn = m_mode == Mode::signIn;
    m_submit->setText(loading ? QString() : t(signIn ? "auth.login.sign_in" : "auth.signup.submit"));
    m_submit->findChild<MarkdownSpinner *>()->setVisible(loading);
    m_submit->setEnabled(!loading);
    m_switch->setEnabled(!loading);
    m_forgot->setText(m_resetCheckRunning ? QString() : t("auth.login.forgot_password"));
    m_forgot->findChild<MarkdownSpinner *>()->setVisible(m_resetCheckRunning);
    m_forgot->setEnabled(!loading && !m_resetCheckRunning);
}

void LoginDialog::setErrorText(const QString &text, bool shown)
{
    m_error->setText(text);
    m_error->setVisible(shown);
}

void LoginDialog::fadeTo(double opacity, int ms)
{
    auto *animation = new QPropertyAnimation(m_opacity, "opacity", this);
    animation->setDuration(ms);
    animation->setStartValue(m_opacity->opacity());
    animation->setEndValue(opacity);
    animation->setEasingCurve(QEasingCurve::InQuad);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void LoginDialog::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (std::exchange(m_shown, true))
        return;
    // With the address remembered, what is left to type is the password: an address
    // typed into the filled field would be there twice. Asked before the dialog gives
    // its first field the focus.
    if (!m_email->text().isEmpty() && m_password->text().isEmpty())
        m_password->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> LoginDialog::_loadLastEmail()
{
    QPointer<LoginDialog> self(this);
    const QString stored = Setting::lastLoginEmail.get();
    if (self && m_email->text().isEmpty())
        m_email->setText(stored);
    co_return;
}

bool LoginDialog::isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$)"));
    return pattern.match(email).hasMatch();
}

QString LoginDialog::emailValidationKey(const QString &email)
{
    if (email.trimmed().isEmpty())
        return QStringLiteral("auth.login.validation.email_required");
    if (!isValidEmail(email.trimmed()))
        return QStringLiteral("auth.login.validation.email_invalid");
    return {};
}

QString LoginDialog::passwordValidationKey(const QString &password)
{
    if (password.isEmpty())
        return QStringLiteral("auth.login.validation.password_required");
    if (password.size() < 6)
        return QStringLiteral("auth.login.validation.password_length");
    return {};
}

bool LoginDialog::validate()
{
    const QString emailKey = emailValidationKey(m_email->text());
    const QString passwordKey = passwordValidationKey(m_password->text());
    m_emailError->setText(emailKey.isEmpty() ? QString() : engine::tr(emailKey));
    m_emailError->setVisible(!emailKey.isEmpty());
    m_passwordError->setText(passwordKey.isEmpty() ? QString() : engine::tr(passwordKey));
    m_passwordError->setVisible(!passwordKey.isEmpty());
    return emailKey.isEmpty() && passwordKey.isEmpty();
}

QString LoginDialog::errorKeyFor(const QString &failureText)
{
    const QString text = failureText.toLower();
    using Row = std::pair<QStringList, QString>;
    static const QList<Row> table = {
        Row{QStringList{QStringLiteral("email not confirmed")}, QStringLiteral("auth.errors.email_not_confirmed")},
        Row{QStringList{QStringLiteral("invalid credentials"), QStringLiteral("invalid login credentials")},
            QStringLiteral("auth.errors.invalid_credentials")},
        Row{QStringList{QStringLiteral("user not found"), QStringLiteral("account is invalid")},
            QStringLiteral("auth.errors.user_not_found")},
        Row{QStringList{QStringLiteral("weak password")}, QStringLiteral("auth.errors.weak_password")},
        Row{QStringList{QStringLiteral("email already exists"), QStringLiteral("user already registered")},
            QStringLiteral("auth.errors.email_already_exists")},
        Row{QStringList{QStringLiteral("user is not active"), QStringLiteral("account disabled")},
            QStringLiteral("auth.errors.account_disabled")},
        Row{QStringList{QStringLiteral("unkown error")}, QStringLiteral("auth.errors.unknown")},
    };
    for (const Row &row : table)
        for (const QString &fragment : row.first)
            if (text.contains(fragment))
                return row.second;
    return QStringLiteral("auth.errors.handshakeexception");
}

QString LoginDialog::_getLocalizedErrorMessage(const std::exception_ptr &error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        text = e.message();
    } catch (const std::exception &e) {
        text = failureTextForm(e);
    } catch (...) {
        text = QStringLiteral("unknown");
    }
    const QString key = errorKeyFor(text);
    if (key == QLatin1String("auth.errors.handshakeexception")) {
        // An unexplained failure may be a broken client: the next attempt gets a fresh one.
        AuthService::instance().validSkipSupabase();
        AuthService::instance().reinitialize();
    }
    return engine::tr(key);
}

QCoro::Task<> LoginDialog::_switchMode()
{
    QPointer<LoginDialog> self(this);
    fadeTo(0.0, kFadeMs / 2);
    co_await sleepMs(kFadeMs / 2);
    if (!self)
        co_return;
    m_mode = m_mode == Mode::signIn ? Mode::signUp : Mode::signIn;
    setErrorText(QString(), false);
    if (m_mode == Mode::signUp)
        m_password->clear();
    else
        m_passwordHidden = true;
    m_emailError->hide();
    m_passwordError->hide();
    applyMode();
    fadeTo(1.0, kFadeMs / 2);
}

QCoro::Task<> LoginDialog::_submit()
{
    if (m_loading || !validate())
        co_return;
    QPointer<LoginDialog> self(this);
    // The address checked is the address stored and sent, in both modes.
    const QString email = m_email->text().trimmed();
    Setting::lastLoginEmail.set(email);
    if (m_mode == Mode::signUp && !m_terms->isChecked()) {
        co_await SimpleDialog::alert(t("common.status.error"), t("auth.signup.terms_required"),
                                     okButton(t("common.actions.ok")));
        co_return;
    }
    setLoading(true);
    setErrorText(QString(), true);
    const QString password = m_password->text();
    std::exception_ptr failure;
    if (m_mode == Mode::signIn) {
        try {
            co_await AuthService::instance().signInWithPassword(email, password);
            if (self)
                engine::Dialogs::close(this, true);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        try {
            const AuthResponse response = co_await AuthService::instance().signUp(email, password);
            if (!self)
                co_return;
            setLoading(false);
            if (!response.session && !response.user) {
                setErrorText(t("auth.errors.signup_failed"));
                co_return;
            }
            co_await SimpleDialog::alert(t("auth.login.sign_up_success_title"), t("auth.login.sign_up_success_message"),
                                         okButton(t("auth.login.ok")), false);
            if (!self)
                co_return;
            m_mode = Mode::signIn;
            m_passwordHidden = true;
            setErrorText(QString(), false);
            applyMode();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    const QString message = _getLocalizedErrorMessage(failure);
    setLoading(false);
    co_await _showFailure(message);
}

QCoro::Task<> LoginDialog::_showFailure(QString message)
{
    if (message.size() < kLongMessageChars) {
        setErrorText(message);
        co_return;
    }
    auto *dialog = new SimpleDialog(t("common.errors.network"), QString(), okButton(t("common.actions.ok")));
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("loginFailureScroll"));
    auto *label = new QLabel(message);
    label->setObjectName(QStringLiteral("loginFailureText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(240);
    scroll->setFrameShape(QFrame::NoFrame);
    dialog->body()->addWidget(scroll);
    co_await SimpleDialog::open(dialog);
}

QCoro::Task<> LoginDialog::_forgotPassword()
{
    QPointer<LoginDialog> self(this);
    // The address checked is the address used, so stray spaces reach neither call.
    const QString email = m_email->text().trimmed();
    if (email.isEmpty() || !isValidEmail(email)) {
        setErrorText(t("auth.login.reset_password.email_required"));
        co_return;
    }
    m_resetCheckRunning = true;
    setErrorText(QString(), false);
    setLoading(m_loading);
    bool registered = false;
    try {
        registered = co_await AuthService::instance().checkUserIsRegistered(email);
    } catch (const std::exception &e) {
        qCWarning(lcAccount).noquote() << "registration check failed:" << e.what();
    }
    if (!self)
        co_return;
    m_resetCheckRunning = false;
    setLoading(m_loading);

    if (registered) {
        const QVariant answer = co_await SimpleDialog::alert(
            t("auth.login.reset_password.confirm_title"), t("auth.login.reset_password.confirm_message"),
            twoButtons(t("common.actions.cancel"), false, t("common.actions.confirm"), true));
        if (!self || answer.toBool() != true)
            co_return;
    } else {
        // The typed text is validated like a password; the flow then asks for the same recovery mail.
        auto *dialog = new SimpleDialog(t("auth.login.reset_password.confirm_title"), QString(), QList<DialogButton>());
        QLabel *fieldCaption = fieldLabel(dialog, "loginOldUserLabel");
        fieldCaption->setText(t("auth.login.reset_password.old_user_message"));
        fieldCaption->setWordWrap(true);
        dialog->body()->addWidget(fieldCaption);
        auto *field = new QLineEdit(dialog);
        field->setObjectName(QStringLiteral("loginOldUserField"));
        field->setEchoMode(QLineEdit::Password);
        field->addAction(lockIcon(palette().color(QPalette::PlaceholderText)), QLineEdit::LeadingPosition);
        dialog->body()->addWidget(field);
        QLabel *fieldError = errorLabel(dialog, "loginOldUserError");
        dialog->body()->addWidget(fieldError);
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *cancel = new QPushButton(t("common.actions.cancel"), dialog);
        cancel->setObjectName(QStringLiteral("simpleDialogButton"));
        engine::Dialogs::markCancel(cancel);
        auto *confirm = new QPushButton(t("common.actions.confirm"), dialog);
        confirm->setObjectName(QStringLiteral("simpleDialogButton"));
        CardStyle::mainAction(confirm);
        row->addWidget(cancel);
        row->addWidget(confirm);
        dialog->body()->addLayout(row);
        connect(cancel, &QPushButton::clicked, dialog, [dialog] { engine::Dialogs::close(dialog, QVariant()); });
        connect(confirm, &QPushButton::clicked, dialog, [dialog, field, fieldError] {
            const QString key = passwordValidationKey(field->text());
            if (!key.isEmpty()) {
                fieldError->setText(engine::tr(key));
                fieldError->show();
                return;
            }
            engine::Dialogs::close(dialog, field->text());
        });
        const QVariant answer = co_await SimpleDialog::open(dialog);
        if (!self || !answer.isValid())
            co_return;
    }
    co_await _requestRecovery(email);
}

QCoro::Task<> LoginDialog::_requestRecovery(QString email)
{
    QPointer<LoginDialog> self(this);
    setLoading(true);
    setErrorText(QString(), false);
    bool sent = false;
    QString failure;
    try {
        co_await AuthService::instance().resetPassword(email);
        sent = true;
    } catch (const std::exception &e) {
        failure = failureTextForm(e);
    }
    if (!self)
        co_return;
    if (sent) {
        co_await SimpleDialog::alert(t("common.status.success"), t("auth.login.reset_password.success"),
                                     okButton(t("common.actions.ok")));
        if (!self)
            co_return;
    } else {
        setErrorText(failure);
    }
    setLoading(false);
}
