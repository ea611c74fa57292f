// The profile and referral pages against the local account backend on loopback.
#include "settings_fixture.h"

#include "screens/settings/referral_page.h"
#include "screens/settings/user_profile_page.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>

#include <utility>
#include <vector>

using settingstest::SettingsTest;

namespace {

QPushButton *button(const char *name) { return ui::visible<QPushButton>(QString::fromLatin1(name)); }

bool shownLabel(const char *name, const QString &text)
{
    return settingstest::shownText(QString::fromLatin1(name)) == text;
}

void type(const char *name, const QString &text)
{
    auto *edit = ui::visible<QLineEdit>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, text);
}

} // namespace

TEST(ProfileFieldChecks, EmailPasswordAndConfirmationRulesInOrder)
{
    const QList<std::pair<QString, QString>> emails{
        {"", "settings.userpage.email_required"},
        {"ana@example.c", "settings.userpage.invalid_email"},
        {"ana@example.co", ""},
        {"ana@example.info", ""},
        {"ana@example.museum", "settings.userpage.invalid_email"},
        {"ana.maria@mail.example.org", ""},
        {"ana @example.com", "settings.userpage.invalid_email"},
        {"ana@example.com ", "settings.userpage.invalid_email"},
        // The whole text is the address: a final line break is not allowed before the end.
        {"ana@example.com\n", "settings.userpage.invalid_email"},
        {"ana@example.com\nx", "settings.userpage.invalid_email"},
        {"añа@example.com", "settings.userpage.invalid_email"},
    };
    for (const auto &[email, key] : emails)
        EXPECT_EQ(UserProfilePage::newEmailError(email), key) << email.toStdString();
    EXPECT_EQ(UserProfilePage::newPasswordError("12345"), "settings.userpage.password_too_short");
    EXPECT_EQ(UserProfilePage::newPasswordError("123456"), "");
    EXPECT_EQ(UserProfilePage::newPasswordError(""), "settings.userpage.password_required");
    EXPECT_EQ(UserProfilePage::confirmationError("", "abcdef"), "settings.userpage.password_required");
    EXPECT_EQ(UserProfilePage::confirmationError("abcdef", "abcdefg"), "settings.userpage.passwords_do_not_match");
    EXPECT_EQ(UserProfilePage::currentPasswordError(""), "settings.userpage.password_required");
}

TEST_F(SettingsTest, AnonymousProfileOffersSignInAndTheChangeRowsOpenNothing)
{
    openDialog(0);
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("profileEmail", engine::tr("settings.userpage.not_logged_in")); }));
    EXPECT_TRUE(button("profileAccountButton")->text().endsWith(engine::tr("settings.userpage.sign_in_register")));
    // Both rows are off while signed out and say why.
    for (const char *name : {"changeEmailRow", "changePasswordRow"}) {
        EXPECT_FALSE(button(name)->isEnabled()) << name;
        EXPECT_EQ(button(name)->toolTip(), engine::tr("settings.userpage.not_logged_in")) << name;
    }
    screens::click(button("changeEmailRow"));
    screens::click(button("changePasswordRow"));
    testenv::spin(100);   // a fixed quiet window: a second dialog would open in it
    EXPECT_EQ(engine::Dialogs::openCount(), 1);
    // Signed in, they are on again.
    signIn();
    screens::click(ui::visible("profileRefresh"));
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }, 10000));
    ASSERT_TRUE(testenv::waitUntil([] { return button("changePasswordRow") && button("changePasswordRow")->isEnabled(); }));
    EXPECT_TRUE(button("changeEmailRow")->isEnabled());
}

// From the keyboard alone: Enter submits the password form, Tab stays inside
// the sign-out confirmation, Escape and Enter cancel it, Tab and Enter
// accept it, and the focus comes back.
TEST_F(SettingsTest, KeyboardChangesThePasswordAndSignsOut)
{
    signIn();
    openDialog(0);
    QTest::qWaitForWindowActive(settingstest::win());
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }));
    screens::click(button("changePasswordRow"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible("changePasswordDialog") != nullptr; }));
    type("currentPassword", kPassword);
    type("newPassword", "brand-new-7");
    type("confirmPassword", "brand-new-7");
    QTest::keyClick(ui::visible("confirmPassword"), Qt::Key_Return);
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("simpleDialogText", engine::tr("settings.userpage.password_updated")); }, 10000));
    EXPECT_EQ(backend.user(kEmail)->password, QStringLiteral("brand-new-7"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));

    QPushButton *account = button("profileAccountButton");
    account->setFocus(Qt::TabFocusReason);
    QTest::keyClick(account, Qt::Key_Space);
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("settings.userpage.sign_out")) != nullptr; }));
    QWidget *confirmation = ui::dialogButton(engine::tr("settings.userpage.sign_out"))->parentWidget();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(confirmation->isAncestorOf(QApplication::focusWidget())) << i;
    }
    // Escape closes it and the focus is back on the button that opened it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));
    EXPECT_EQ(QApplication::focusWidget(), account);
    EXPECT_TRUE(AuthService::instance().isAuthenticated());

    // Signing out is never the default: Enter on the opened confirmation
    // cancels; Tab to "Sign out" and Enter signs out.
    QTest::keyClick(account, Qt::Key_Space);
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("settings.userpage.sign_out")) != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));
    EXPECT_TRUE(AuthService::instance().isAuthenticated());
    QTest::keyClick(account, Qt::Key_Space);
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("settings.userpage.sign_out")) != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ui::dialogButton(engine::tr("settings.userpage.sign_out")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(testenv::waitUntil([] { return shownLabel("profileEmail", engine::tr("settings.userpage.not_logged_in")); }, 10000));
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
}

// Typed from the keyboard alone, with Tab between them, each text lands in the
// field the eye reads next: a form opens in its first field, Tab walks them top
// down, and Escape closes it without a change.
TEST_F(SettingsTest, AFormTypedFromTheKeyboardFillsItsFieldsInReadingOrder)
{
    signIn();
    openDialog(0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settingstest::win()));
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }));
    struct Row {
        const char *row, *dialog;
        std::vector<std::pair<const char *, const char *>> fields; // name, typed
    } rows[] = {
        {"changePasswordRow", "changePasswordDialog",
         {{"currentPassword", "old-pass-1"}, {"newPassword", "new-pass-2"}, {"confirmPassword", "new-pass-3"}}},
        {"changeEmailRow", "changeEmailDialog", {{"currentPassword", "old-pass-1"}, {"newEmail", "new@example.test"}}},
    };
    for (const Row &row : rows) {
        screens::click(button(row.row));
        ASSERT_TRUE(testenv::waitUntil([&] { return ui::visible(row.dialog) != nullptr; })) << row.dialog;
        QWidget *dialog = ui::visible(row.dialog);
        testenv::drainEvents();
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            if (i > 0)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_NE(QApplication::focusWidget(), nullptr) << row.dialog;
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(row.fields[i].second));
        }
        for (const auto &[name, typed] : row.fields)
            EXPECT_EQ(dialog->findChild<QLineEdit *>(QString::fromLatin1(name))->text(), QString::fromLatin1(typed))
                << row.dialog << " " << name;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; })) << row.dialog;
    }
    EXPECT_EQ(backend.user(kEmail)->password, kPassword);
}

TEST_F(SettingsTest, SignedInProfileChangesPasswordAndShowsTheServicesError)
{
    signIn();
    openDialog(0);
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }));
    EXPECT_TRUE(button("profileAccountButton")->text().endsWith(engine::tr("settings.userpage.logout")));

    // A matching confirmation, then an edited new password: the check fails.
    screens::click(button("changePasswordRow"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible("changePasswordDialog") != nullptr; }));
    type("currentPassword", "wrong-one");
    type("newPassword", "abcdef");
    type("confirmPassword", "abcdef");
    type("newPassword", "abcdefg");
    screens::click(button("formConfirm"));
    EXPECT_TRUE(shownLabel("confirmPasswordError", engine::tr("settings.userpage.passwords_do_not_match")));
    type("confirmPassword", "abcdefg");
    screens::click(button("formConfirm"));
    ASSERT_TRUE(testenv::waitUntil([] { return settingstest::shownText("simpleDialogTitle").contains(engine::tr("common.status.failed")); }, 10000));
    EXPECT_TRUE(settingstest::shownText("simpleDialogText").contains(QStringLiteral("Current password is incorrect")));
    EXPECT_EQ(ui::visible("profileLoadingDialog"), nullptr);
    screens::click(ui::dialogButton(engine::tr("common.actions.ok")));

    screens::click(button("changePasswordRow"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible("changePasswordDialog") != nullptr; }));
    type("currentPassword", kPassword);
    type("newPassword", "brand-new-7");
    type("confirmPassword", "brand-new-7");
    screens::click(button("formConfirm"));
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("simpleDialogText", engine::tr("settings.userpage.password_updated")); }, 10000));
    EXPECT_EQ(backend.user(kEmail)->password, QStringLiteral("brand-new-7"));
}

TEST_F(SettingsTest, SignOutAfterConfirmationShowsTheAnonymousPanel)
{
    signIn();
    openDialog(0);
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }));
    screens::click(button("profileAccountButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("common.actions.cancel")) != nullptr; }));
    screens::click(ui::dialogButton(engine::tr("common.actions.cancel")));
    testenv::spin(100);   // a fixed quiet window: a sign-out would land in it
    EXPECT_TRUE(AuthService::instance().isAuthenticated());

    screens::click(button("profileAccountButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("settings.userpage.sign_out")) != nullptr; }));
    screens::click(ui::dialogButton(engine::tr("settings.userpage.sign_out")));
    EXPECT_TRUE(testenv::waitUntil([] { return shownLabel("profileEmail", engine::tr("settings.userpage.not_logged_in")); }, 10000));
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
}

TEST_F(SettingsTest, ReferralNotSignedInPromptsAndCallsNothing)
{
    openDialog(1);
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", engine::tr("referral_page.login_prompt")); }));
    EXPECT_FALSE(button("referralMainButton")->isEnabled());
    screens::click(button("referralShareButton"));
    EXPECT_EQ(screens::labelText("bottomMessageText"), engine::tr("referral_page.please_generate_first"));
    screens::click(ui::visible("referralRefresh"));
    testenv::spin(100);   // a fixed quiet window: a call would reach the backend in it
    EXPECT_TRUE(backend.calls("referral_get_or_create_code").isEmpty());
    EXPECT_TRUE(screens::labelText("stepDescription2").contains(QStringLiteral("10")));
}

TEST_F(SettingsTest, ReferralGeneratesACodeStoresItAndCopiesTheShareText)
{
    signIn();
    backend.setProcedureReply("referral_get_or_create_code", 200,
                              QJsonObject{{"code", "ANA123"}, {"request_count", 3}, {"usage_count", 2},
                                          {"friend_saved", 1000}, {"my_earned", 200}},
                              200);
    openDialog(1);
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", engine::tr("referral_page.no_code_hint")); }));
    testenv::spin(100);   // a fixed quiet window: a call would reach the backend in it
    EXPECT_TRUE(backend.calls("referral_get_or_create_code").isEmpty());

    screens::click(button("referralMainButton"));
    EXPECT_TRUE(testenv::waitUntil([] { auto *b = button("referralMainButton"); return b && b->text() == engine::tr("referral_page.generating"); }, 1000));
    EXPECT_NE(button("referralMainButton")->findChild<QWidget *>("referralGeneratingSpinner"), nullptr);
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", QStringLiteral("ANA123")); }, 10000));
    EXPECT_EQ(button("referralMainButton")->findChild<QWidget *>("referralGeneratingSpinner"), nullptr);
    EXPECT_EQ(backend.calls("referral_get_or_create_code").value(0).params.value("p_userid").toString(), userId);
    EXPECT_EQ(AppSetting::getUserStringConfig("k_referralCode", ""), QStringLiteral("ANA123"));
    EXPECT_TRUE(screens::labelText("statFriendSaved").endsWith(QStringLiteral("€11.50")));
    EXPECT_TRUE(screens::labelText("statUsed").endsWith(QStringLiteral("3")));
    // No "discount_rate": steps 2 and 3 show 0.
    EXPECT_TRUE(screens::labelText("stepDescription3").contains(QStringLiteral("0%")));

    AppSetting::setUserStringConfig("kshareTxt", "Code @0, again @0: @1");
    AppSetting::setUserStringConfig("kshareUrl", "http://127.0.0.1/to/rd?code=@0");
    screens::click(button("referralShareButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Code ANA123, again ANA123: http://127.0.0.1/to/rd?code=ANA123"));
    EXPECT_EQ(screens::labelText("bottomMessageText"), engine::tr("referral_page.share_copied"));
    screens::click(button("referralMainButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ANA123"));
}

TEST_F(SettingsTest, ReferralWithAStoredCodeLoadsAtOpeningAndAppliesTheEuroRate)
{
    signIn();
    AppSetting::setUserStringConfig("k_referralCode", "OLD");
    for (const auto &[rate, shown] : QList<std::pair<QString, QString>>{{"2", "€20.00"}, {"lots", "€11.50"}}) {
        AppSetting::setUserStringConfig("gbtoeur", rate);
        backend.setProcedureReply("referral_get_or_create_code", 200,
                                  QJsonObject{{"code", "NEW"}, {"friend_saved", 1000}, {"discount_rate", 15}}, 300);
        openDialog(1);
        EXPECT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", engine::tr("referral_page.loading")); }, 2000));
        ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", QStringLiteral("NEW")); }, 10000));
        EXPECT_TRUE(screens::labelText("statFriendSaved").endsWith(shown)) << rate.toStdString();
        EXPECT_TRUE(screens::labelText("stepDescription2").contains(QStringLiteral("15")));
        closeAll();
    }
}

TEST_F(SettingsTest, ReferralFailingOrMalformedReplyKeepsTheValuesAndClearsLoading)
{
    signIn();
    AppSetting::setUserStringConfig("k_referralCode", "OLD");
    // A figure past the integer range is refused like a fraction, however it would cast.
    const QList<QJsonValue> replies{QJsonValue(QJsonObject{{"code", 42}}), QJsonValue(QStringLiteral("text")),
                                    QJsonValue(QJsonObject{{"code", "NEW"}, {"request_count", 2147483648.0}}),
                                    QJsonValue(QJsonObject{{"code", "NEW"}, {"usage_count", -2147483649.0}}),
                                    QJsonValue(QJsonObject{{"code", "NEW"}, {"discount_rate", 1e300}}),
                                    QJsonValue(QJsonObject{{"code", "NEW"}, {"usage_count", 1.5}})};
    for (const QJsonValue &reply : replies) {
        backend.setProcedureReply("referral_get_or_create_code", 200, reply);
        openDialog(1);
        ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", engine::tr("referral_page.no_code_hint")); }, 10000));
        EXPECT_TRUE(button("referralMainButton")->isEnabled());
        EXPECT_EQ(AppSetting::getUserStringConfig("k_referralCode", ""), QStringLiteral("OLD"));
        closeAll();
    }
}

TEST(ReferralShareText, TemplatesFillCodeAndLink)
{
    EXPECT_EQ(ReferralPage::shareText("Use @0", "http://x/@0", "C1"), "Use C1");
    EXPECT_EQ(ReferralPage::shareText("@0 @0 @1", "http://x/?code=@0", "C1"), "C1 C1 http://x/?code=C1");
}

TEST_F(SettingsTest, EmailChangeReportsFailureAndSuccess)
{
    signIn();
    openDialog(0);
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }));
    for (const auto &[password, message] : QList<std::pair<QString, const char *>>{
             {"not-the-password", "settings.userpage.email_update_failed"},
             {"secret-42", "settings.userpage.email_updated"}}) {
        screens::click(button("changeEmailRow"));
        ASSERT_TRUE(testenv::waitUntil([] { return ui::visible("changeEmailDialog") != nullptr; }));
        type("newEmail", "ana@example");
        screens::click(button("formConfirm"));
        EXPECT_TRUE(shownLabel("currentPasswordError", engine::tr("settings.userpage.password_required")));
        EXPECT_TRUE(shownLabel("newEmailError", engine::tr("settings.userpage.invalid_email")));
        type("currentPassword", password);
        type("newEmail", "ana.new@example.org");
        screens::click(button("formConfirm"));
        ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("simpleDialogText", engine::tr(message)); }, 10000))
            << settingstest::shownText("simpleDialogText").toStdString();
        EXPECT_EQ(ui::visible("profileLoadingDialog"), nullptr);
        screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
    }
    // After the refresh the row shows what the session reports.
    ASSERT_TRUE(testenv::waitUntil([] { return !ui::visible("profileRefreshSpinner"); }, 10000));
    EXPECT_TRUE(shownLabel("profileEmail", AuthService::instance().currentUser()->email));
}

TEST_F(SettingsTest, LoginFromTheProfileRefreshesIntoTheSignedInPanel)
{
    openDialog(0);
    ASSERT_TRUE(testenv::waitUntil([] { return button("profileAccountButton") != nullptr; }));
    screens::click(button("profileAccountButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible("LoginDialog") != nullptr; }));
    type("loginEmail", kEmail);
    type("loginPassword", kPassword);
    screens::click(ui::visible("loginSubmit"));
    ASSERT_TRUE(testenv::waitUntil([&] { return shownLabel("profileEmail", kEmail); }, 15000));
    EXPECT_TRUE(button("profileAccountButton")->text().endsWith(engine::tr("settings.userpage.logout")));
    // The panel shows the session as soon as it is held; the account's refresh follows.
    EXPECT_TRUE(testenv::waitUntil([&] { return accountRefreshed(); }, 15000));
}

TEST_F(SettingsTest, ReferralRefreshWithoutACodeObtainsOneWithoutTheGeneratingState)
{
    signIn();
    backend.setProcedureReply("referral_get_or_create_code", 200, QJsonObject{{"code", "R1"}}, 300);
    openDialog(1);
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", engine::tr("referral_page.no_code_hint")); }));
    screens::click(ui::visible("referralRefresh"));
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", engine::tr("referral_page.loading")); }, 2000));
    EXPECT_FALSE(button("referralMainButton")->isEnabled());
    EXPECT_NE(button("referralMainButton")->text(), engine::tr("referral_page.generating"));
    ASSERT_TRUE(testenv::waitUntil([] { return shownLabel("referralCodeText", QStringLiteral("R1")); }, 10000));
    EXPECT_TRUE(button("referralMainButton")->text().endsWith(engine::tr("referral_page.copy_code")));
}
