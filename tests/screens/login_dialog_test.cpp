// The login dialog, clicked, against the local account backend on loopback.
#include "dialogs/login_dialog.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "fakes/local_backend.h"
#include "screens_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <optional>

namespace {

// A login dialog opened the way its callers open it, with its result kept.
class LoginDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        backend.addUser(kEmail, kPassword);
        screens::setUpApp(backend.baseUrl());
        screens::window();
    }
    void TearDown() override
    {
        while (engine::Dialogs::openCount() > 0)
            for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
                delete b;
        // The dialog's answer arrives queued; the coroutine writes it into this fixture.
        testenv::waitUntil([this] { return running.isReady(); }, 3000);
    }

    LoginDialog *open(bool dismissible = true)
    {
        result.reset();
        running = run(dismissible, result);
        LoginDialog *dialog = nullptr;
        testenv::waitUntil([&] { return (dialog = screens::find<LoginDialog>("LoginDialog")) != nullptr; }, 3000);
        return dialog;
    }
    static QCoro::Task<> run(bool dismissible, std::optional<bool> &out) { out = co_await LoginDialog::showLoginDialog(dismissible); }

    static QLineEdit *field(const char *name) { return screens::find<QLineEdit>(QString::fromLatin1(name)); }
    static QString shown(const char *name)
    {
        auto *label = screens::find<QLabel>(QString::fromLatin1(name));
        return label && label->isVisible() ? label->text() : QStringLiteral("<hidden>");
    }
    static void type(const char *name, const QString &text)
    {
        QLineEdit *edit = field(name);
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static void submit() { screens::click(screens::find("loginSubmit")); }
    // Closed dialogs go with the next deferred deletion; until then find() still sees them.
    static bool allClosed()
    {
        if (engine::Dialogs::openCount() != 0)
            return false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }

    const QString kEmail = QStringLiteral("ana@example.com");
    const QString kPassword = QStringLiteral("secret-42");
    fakes::LocalBackend backend;
    std::optional<bool> result;
    QCoro::Task<> running;
};

} // namespace

TEST(LoginDialogRules, ValidationAndTheFailureTableInItsOrder)
{
    for (const auto &[email, key] : QList<std::pair<QString, QString>>{{"", "auth.login.validation.email_required"},
                                                                        {"ana", "auth.login.validation.email_invalid"},
                                                                        {"ana@", "auth.login.validation.email_invalid"},
                                                                        {"ana@example", "auth.login.validation.email_invalid"},
                                                                        {"ana@example.com", ""}})
        EXPECT_EQ(LoginDialog::emailValidationKey(email), key) << email.toStdString();
    EXPECT_EQ(LoginDialog::passwordValidationKey(""), "auth.login.validation.password_required");
    EXPECT_EQ(LoginDialog::passwordValidationKey("12345"), "auth.login.validation.password_length");
    EXPECT_EQ(LoginDialog::passwordValidationKey("123456"), "");

    for (const auto &[text, key] : QList<std::pair<QString, QString>>{
             {"Email not confirmed", "auth.errors.email_not_confirmed"},
             {"Invalid login credentials", "auth.errors.invalid_credentials"},
             {"INVALID CREDENTIALS", "auth.errors.invalid_credentials"},
             {"User not found", "auth.errors.user_not_found"},
             {"the account is invalid", "auth.errors.user_not_found"},
             {"weak password; also user already registered", "auth.errors.weak_password"},
             {"User already registered", "auth.errors.email_already_exists"},
             {"Account disabled: this account is not active.", "auth.errors.account_disabled"},
             {"unkown error", "auth.errors.unknown"},
             {"HandshakeException: connection reset", "auth.errors.handshakeexception"},
             {"", "auth.errors.handshakeexception"}})
        EXPECT_EQ(LoginDialog::errorKeyFor(text), key) << text.toStdString();
}

TEST_F(LoginDialogTest, EmptyOrShortFieldsAreRefusedUnderTheirFieldsAndNothingIsStored)
{
    ASSERT_NE(open(), nullptr);
    submit();
    EXPECT_EQ(shown("loginEmailError"), engine::tr("auth.login.validation.email_required"));
    EXPECT_EQ(shown("loginPasswordError"), engine::tr("auth.login.validation.password_required"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_email"), "");

    type("loginEmail", "ana");
    type("loginPassword", "12345");
    submit();
    EXPECT_EQ(shown("loginEmailError"), engine::tr("auth.login.validation.email_invalid"));
    EXPECT_EQ(shown("loginPasswordError"), engine::tr("auth.login.validation.password_length"));
    testenv::spin(200);   // a fixed quiet window: a call would reach the backend in it
    EXPECT_TRUE(backend.calls().isEmpty());
    EXPECT_FALSE(result.has_value());
}

TEST_F(LoginDialogTest, ASignInClosesWithTrueAndRemembersTheAddress)
{
    ASSERT_NE(open(), nullptr);
    type("loginEmail", kEmail);
    type("loginPassword", kPassword);
    submit();
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_email"), kEmail);
    EXPECT_FALSE(backend.calls("token").isEmpty());
}

TEST_F(LoginDialogTest, AWrongPasswordShowsTheShortMessageBelowAndAReopenKeepsOnlyTheAddress)
{
    LoginDialog *dialog = open();
    type("loginEmail", kEmail);
    type("loginPassword", "wrong-password");
    submit();
    EXPECT_TRUE(dialog->isLoading());
    EXPECT_FALSE(screens::find("loginSubmit")->isEnabled());
    EXPECT_FALSE(screens::find("loginModeSwitch")->isEnabled());
    ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->isLoading(); }, 10000));
    EXPECT_EQ(shown("loginErrorText"), engine::tr("auth.errors.invalid_credentials"));
    EXPECT_LT(engine::tr("auth.errors.invalid_credentials").size(), LoginDialog::kLongMessageChars);
    EXPECT_TRUE(screens::find("loginSubmit")->isEnabled());

    screens::click(screens::find("loginClose"));
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value() && allClosed(); }));
    EXPECT_FALSE(*result);
    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return field("loginEmail")->text() == kEmail; }));
    EXPECT_EQ(field("loginPassword")->text(), "");
    EXPECT_EQ(shown("loginErrorText"), "<hidden>");
}

TEST_F(LoginDialogTest, ALongMappedMessageOpensTheNetworkErrorDialog)
{
    backend.setUserActive(kEmail, false);
    LoginDialog *dialog = open();
    type("loginEmail", kEmail);
    type("loginPassword", kPassword);
    submit();
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find("loginFailureText") != nullptr; }, 10000));
    EXPECT_EQ(screens::labelText("loginFailureText"), engine::tr("auth.errors.account_disabled"));
    EXPECT_GE(screens::labelText("loginFailureText").size(), LoginDialog::kLongMessageChars);
    EXPECT_FALSE(dialog->isLoading());
    screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));
    EXPECT_TRUE(engine::Dialogs::isOpen(dialog));
}

TEST_F(LoginDialogTest, SwitchingModesClearsThePasswordAndTheEyeShowsItOnlyInSignUp)
{
    LoginDialog *dialog = open();
    type("loginEmail", kEmail);
    type("loginPassword", "typed-here");
    EXPECT_FALSE(screens::find("loginEye")->isVisible());
    EXPECT_EQ(field("loginPassword")->echoMode(), QLineEdit::Password);
    screens::click(screens::find("loginModeSwitch"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signUp; }, 2000));
    EXPECT_EQ(screens::labelText("loginTitle"), engine::tr("auth.signup.title"));
    EXPECT_EQ(field("loginPassword")->text(), "");
    EXPECT_EQ(field("loginEmail")->text(), kEmail);
    EXPECT_TRUE(screens::find("loginTerms")->isVisible());
    EXPECT_FALSE(screens::find("loginForgotPassword")->isVisible());
    // The sentence is cut at its placeholders and the two names are links.
    EXPECT_TRUE(screens::labelText("loginTermsText").contains("<a href=\"terms\">" + engine::tr("auth.signup.terms_of_service") + "</a>"));
    EXPECT_FALSE(screens::labelText("loginTermsText").contains("{{"));

    screens::click(screens::find("loginEye"));
    EXPECT_FALSE(dialog->passwordHidden());
    EXPECT_EQ(field("loginPassword")->echoMode(), QLineEdit::Normal);
    type("loginPassword", "visible");
    screens::click(screens::find("loginModeSwitch"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signIn; }, 2000));
    EXPECT_TRUE(dialog->passwordHidden());
    EXPECT_EQ(field("loginPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field("loginEmail")->text(), kEmail);
}

TEST_F(LoginDialogTest, ASignUpNeedsTheTermsAndAUserWithoutSessionShowsTheSuccessDialog)
{
    backend.setRequireEmailConfirmation(true);
    LoginDialog *dialog = open();
    screens::click(screens::find("loginModeSwitch"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signUp; }, 2000));
    type("loginEmail", " new@example.com");
    type("loginPassword", "fresh-pass");
    submit();
    ASSERT_NE(ui::dialogButton(engine::tr("common.actions.ok")), nullptr);
    EXPECT_EQ(screens::find<QWidget>("simpleDialog")->findChild<QLabel *>("simpleDialogText")->text(), engine::tr("auth.signup.terms_required"));
    screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));
    EXPECT_TRUE(backend.calls("signup").isEmpty());

    screens::find<QCheckBox>("loginTerms")->click();
    submit();
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("auth.login.ok")) != nullptr; }, 10000));
    ASSERT_EQ(backend.calls("signup").size(), 1);
    EXPECT_EQ(backend.calls("signup")[0].params.value("email").toString(), "new@example.com"); // trimmed
    screens::click(ui::dialogButton(engine::tr("auth.login.ok")));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signIn; }, 1000));
    EXPECT_EQ(screens::labelText("loginTitle"), engine::tr("auth.login.title"));
    EXPECT_EQ(field("loginEmail")->text(), " new@example.com");
    EXPECT_FALSE(result.has_value());
}

TEST_F(LoginDialogTest, ForgotPasswordWithABadAddressAsksNothingAndARegisteredOneSendsTheMail)
{
    open();
    type("loginEmail", "not-an-address");
    screens::click(screens::find("loginForgotPassword"));
    EXPECT_EQ(shown("loginErrorText"), engine::tr("auth.login.reset_password.email_required"));
    testenv::spin(200);   // a fixed quiet window: a call would reach the backend in it
    EXPECT_TRUE(backend.calls().isEmpty());

    // Stray spaces pass the check and are trimmed before both calls.
    type("loginEmail", "  " + kEmail + " ");
    screens::click(screens::find("loginForgotPassword"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.confirm")) != nullptr; }, 10000));
    const auto check = backend.calls("check_email_exists");
    ASSERT_EQ(check.size(), 1);
    EXPECT_EQ(check[0].params.value("p_email").toString(), kEmail);
    screens::click(ui::dialogButton(engine::tr("common.actions.confirm")));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.ok")) != nullptr; }, 10000));
    ASSERT_EQ(backend.mails().size(), 1);
    EXPECT_EQ(backend.mails()[0].kind, "recovery");
    const auto recover = backend.calls("recover");
    ASSERT_EQ(recover.size(), 1);
    EXPECT_EQ(recover[0].params.value("email").toString(), kEmail);
    // Loading lasts until the success dialog is closed.
    EXPECT_FALSE(screens::find("loginSubmit")->isEnabled());
    screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
    EXPECT_TRUE(testenv::waitUntil([] { return screens::find("loginSubmit")->isEnabled(); }));
}

TEST_F(LoginDialogTest, TheFieldsHaveLabelsAndBackendTextIsShownAsPlainText)
{
    open();
    EXPECT_EQ(shown("loginEmailLabel"), engine::tr("auth.login.email"));
    EXPECT_EQ(shown("loginPasswordLabel"), engine::tr("auth.login.password"));
    type("loginEmail", kEmail);
    EXPECT_EQ(shown("loginEmailLabel"), engine::tr("auth.login.email")); // stays while typing

    const QString markup = QStringLiteral("<b>mail</b> <a href='http://127.0.0.1:1/'>down</a>");
    backend.setProcedureReply("recover", 500, QJsonObject{{"code", 500}, {"msg", markup}});
    screens::click(screens::find("loginForgotPassword"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.confirm")) != nullptr; }, 10000));
    screens::click(ui::dialogButton(engine::tr("common.actions.confirm")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find("loginSubmit")->isEnabled() && shown("loginErrorText") != "<hidden>"; }, 10000));
    auto *error = screens::find<QLabel>("loginErrorText");
    EXPECT_TRUE(error->text().contains(markup)) << error->text().toStdString();
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
}

TEST_F(LoginDialogTest, TheAddressIsTrimmedOnceAndThatIsWhatIsCheckedSentAndStored)
{
    open();
    type("loginEmail", "  " + kEmail + " ");
    type("loginPassword", kPassword);
    submit();
    ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value(); }, 10000));
    EXPECT_TRUE(*result);
    ASSERT_EQ(backend.calls("check_user_status").size(), 1);
    EXPECT_EQ(backend.calls("check_user_status")[0].params.value("p_user_email").toString(), kEmail);
    ASSERT_EQ(backend.calls("token").size(), 1);
    EXPECT_EQ(backend.calls("token")[0].params.value("email").toString(), kEmail);
    EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_email"), kEmail);
}

TEST_F(LoginDialogTest, ASignUpAnsweringNeitherSessionNorUserShowsSignupFailedBelowTheFields)
{
    // Each body is a 200 that registered nobody.
    const QList<QJsonObject> bodies{QJsonObject{}, QJsonObject{{"user", QJsonObject{}}},
                                    QJsonObject{{"access_token", "a"}, {"token_type", "bearer"}}};
    LoginDialog *dialog = open();
    screens::click(screens::find("loginModeSwitch"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signUp; }, 2000));
    screens::find<QCheckBox>("loginTerms")->click();
    for (const QJsonObject &body : bodies) {
        backend.setProcedureReply("signup", 200, body);
        type("loginEmail", "new@example.com");
        type("loginPassword", "fresh-pass");
        submit();
        ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->isLoading() && shown("loginErrorText") != ""; }, 10000))
            << QJsonDocument(body).toJson().toStdString();
        EXPECT_EQ(shown("loginErrorText"), engine::tr("auth.errors.signup_failed")) << QJsonDocument(body).toJson().toStdString();
        EXPECT_EQ(ui::dialogButton(engine::tr("auth.login.ok")), nullptr);
        EXPECT_EQ(dialog->mode(), LoginDialog::Mode::signUp);
        EXPECT_EQ(engine::Dialogs::openCount(), 1);
    }
}

TEST_F(LoginDialogTest, AnUnrecognisedSignInFailureRebuildsTheClientAndARecognisedOneDoesNot)
{
    struct Case {
        const char *name;
        int status;
        QJsonObject body;
        const char *key;
        bool rebuilt;
    };
    const Case cases[] = {
        {"wrong password", 400, QJsonObject{{"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}},
         "auth.errors.invalid_credentials", false},
        {"server fault", 500, QJsonObject{{"code", 500}, {"msg", "Database error querying schema"}},
         "auth.errors.handshakeexception", true},
        // A 200 that signs nobody in is a failure like any unexplained one.
        {"no session", 200, QJsonObject{}, "auth.errors.handshakeexception", true},
    };
    LoginDialog *dialog = open();
    for (const Case &c : cases) {
        backend.setProcedureReply("token:password", c.status, c.body);
        SupabaseClient *before = AuthService::instance().supabase();
        const qint64 triesBefore = AppSetting::getUserIntConfig("try_supabase_times", 0);
        type("loginEmail", kEmail);
        type("loginPassword", kPassword);
        submit();
        ASSERT_TRUE(testenv::waitUntil([&] { return !dialog->isLoading(); }, 10000)) << c.name;
        const QString message = engine::tr(QString::fromLatin1(c.key));
        if (message.size() < LoginDialog::kLongMessageChars) {
            EXPECT_EQ(shown("loginErrorText"), message) << c.name;
        } else {
            ASSERT_TRUE(testenv::waitUntil([] { return screens::find("loginFailureText") != nullptr; }, 2000)) << c.name;
            EXPECT_EQ(screens::labelText("loginFailureText"), message) << c.name;
            screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
            ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; })) << c.name;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_FALSE(result.has_value()) << c.name;
        EXPECT_FALSE(AuthService::instance().isAuthenticated()) << c.name;
        EXPECT_FALSE(AppSetting::isConfigExist("kUserLogin")) << c.name;
        ASSERT_TRUE(testenv::waitUntil([&] { return (AuthService::instance().supabase() != before) == c.rebuilt; }, 2000)) << c.name;
        EXPECT_EQ(AppSetting::getUserIntConfig("try_supabase_times", 0), triesBefore + (c.rebuilt ? 1 : 0)) << c.name;
    }
}

TEST_F(LoginDialogTest, ForgotPasswordForAnUnregisteredAddressAsksForTheOldPasswordFirst)
{
    struct Case {
        const char *name;
        bool checkFails;        // the registration check itself fails: treated as not registered
        QStringList typed;      // what the old-user field gets, in turn; empty: cancel
        const char *refusal;    // message for the first text, when it is refused
        bool mailed;
    };
    const Case cases[] = {
        {"cancelled", false, {}, "", false},
        {"short, then long enough", false, {"12345", "123456"}, "auth.login.validation.password_length", true},
        {"check fails", true, {"old-secret"}, "", true},
    };
    for (const Case &c : cases) {
        backend.clearProcedureReply("check_email_exists");
        if (c.checkFails)
            backend.setProcedureReply("check_email_exists", 500, QJsonObject{{"code", "XX000"}, {"message", "down"}});
        open();
        type("loginEmail", "stranger@example.com");
        screens::click(screens::find("loginForgotPassword"));
        ASSERT_TRUE(testenv::waitUntil([] { return screens::find("loginOldUserField") != nullptr; }, 10000)) << c.name;
        EXPECT_EQ(screens::labelText("loginOldUserLabel"), engine::tr("auth.login.reset_password.old_user_message"));
        EXPECT_EQ(screens::find<QLineEdit>("loginOldUserField")->echoMode(), QLineEdit::Password);
        if (c.typed.isEmpty()) {
            screens::click(ui::dialogButton(engine::tr("common.actions.cancel")));
        } else {
            for (qsizetype i = 0; i < c.typed.size(); ++i) {
                type("loginOldUserField", c.typed[i]);
                screens::click(ui::dialogButton(engine::tr("common.actions.confirm")));
                if (i + 1 < c.typed.size()) {
                    EXPECT_EQ(shown("loginOldUserError"), engine::tr(QString::fromLatin1(c.refusal))) << c.name;
                }
            }
        }
        if (c.mailed) {
            ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.ok")) != nullptr; }, 10000))
                << c.name;
            screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
        } else {
            testenv::spin(200);   // a fixed quiet window: a call would reach the backend in it
        }
        EXPECT_EQ(backend.calls("recover").size(), c.mailed ? 1 : 0) << c.name;
        screens::click(screens::find("loginClose"));
        ASSERT_TRUE(testenv::waitUntil([&] { return result.has_value() && allClosed(); })) << c.name;
        backend.clearCalls();
    }
}

namespace {

// How many pixels of widget change, and by at least 3:1, when it takes the keyboard focus.
int focusRingPixels(QWidget *widget)
{
    widget->window()->setFocus(Qt::OtherFocusReason);
    widget->clearFocus();
    testenv::drainEvents();
    const QImage before = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    if (!testenv::waitUntil([&] { return widget->hasFocus(); }))
        return -1;
    const QImage after = widget->grab().toImage();
    int changed = 0;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (engine::contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0)
                ++changed;
    return changed;
}

} // namespace

TEST_F(LoginDialogTest, TheLinksAndTheMainButtonShowTheKeyboardFocus)
{
    const engine::Theme saved = engine::AppTheme::current();
    const auto restore = qScopeGuard([saved] { engine::AppTheme::instance().setTheme(saved); });
    for (const engine::Theme &theme : {engine::ThemeBuilder::light(saved.scheme), engine::ThemeBuilder::dark(saved.scheme)}) {
        engine::AppTheme::instance().setTheme(theme);
        open();
        screens::window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screens::window()));
        for (const char *name : {"loginModeSwitch", "loginForgotPassword", "loginSubmit"}) {
            QWidget *widget = screens::find(QString::fromLatin1(name));
            ASSERT_NE(widget, nullptr) << name;
            // A ring round the widget, not a speck: at least its width's worth of pixels.
            EXPECT_GE(focusRingPixels(widget), widget->width()) << name << " dark " << (theme.mode == engine::ThemeMode::dark);
        }
        TearDown();
    }
}

// From the keyboard: Enter in the password field submits, and Enter (or the
// keypad's) accepts the "Error" and "Registration complete" messages.
TEST_F(LoginDialogTest, EnterSubmitsTheFormAndAcceptsItsMessages)
{
    backend.setRequireEmailConfirmation(true);
    LoginDialog *dialog = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screens::window()));
    screens::click(screens::find("loginModeSwitch"));
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signUp; }, 2000));
    type("loginEmail", "new@example.com");
    type("loginPassword", "fresh-pass");
    QTest::keyClick(field("loginPassword"), Qt::Key_Return);
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.ok")) != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));
    EXPECT_TRUE(backend.calls("signup").isEmpty());

    screens::find<QCheckBox>("loginTerms")->click();
    field("loginPassword")->setFocus();
    QTest::keyClick(field("loginPassword"), Qt::Key_Return);
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("auth.login.ok")) != nullptr; }, 10000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(testenv::waitUntil([&] { return dialog->mode() == LoginDialog::Mode::signIn; }, 2000));
    EXPECT_EQ(backend.calls("signup").size(), 1);
}

// Signing in from the keyboard alone: the dialog opens in its e-mail field, Tab
// takes the typing to the password, and Enter signs in, once.
TEST_F(LoginDialogTest, ASignInTypedFromTheKeyboardAloneSignsIn)
{
    struct Row {
        QString password;
        bool signedIn;
    } rows[] = {
        {QStringLiteral("wrong-pass"), false},
        {kPassword, true},
    };
    for (const Row &row : rows) {
        open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screens::window()));
        // The address the last sign-in used is filled in: then the dialog opens in the password field.
        const bool remembered = !field("loginEmail")->text().isEmpty();
        QLineEdit *opensIn = field(remembered ? "loginPassword" : "loginEmail");
        testenv::waitUntil([&] { return QApplication::focusWidget() == opensIn; }, 10000);
        ASSERT_EQ(QApplication::focusWidget(), opensIn) << row.password.toStdString();
        if (remembered) {
            EXPECT_EQ(field("loginEmail")->text(), kEmail);
        } else {
            QTest::keyClicks(QApplication::focusWidget(), kEmail);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), field("loginPassword")) << row.password.toStdString();
        QTest::keyClicks(QApplication::focusWidget(), row.password);
        const qsizetype before = backend.calls("token").size();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(testenv::waitUntil([&] { return backend.calls("token").size() > before; }, 5000)) << row.password.toStdString();
        testenv::spin(300);   // a fixed quiet window: a second sign-in would reach the backend in it
        EXPECT_EQ(backend.calls("token").size(), before + 1) << row.password.toStdString() << ": one Enter, one sign-in";
        EXPECT_EQ(AuthService::instance().isAuthenticated(), row.signedIn) << row.password.toStdString();
        while (engine::Dialogs::openCount() > 0)
            for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
                delete b;
        testenv::waitUntil([this] { return running.isReady(); }, 3000);
    }
}
