// The profile and referral pages show the session the backend holds: one it
// ended shows signed out at once. The e-mail and password changes against a
// stalled backend end within their bound with a clear message, or at once with
// the loading dialog's Cancel, and the window stays usable.
#include "settings_fixture.h"

#include "fakes/silent_server.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <memory>
#include <optional>

using settingstest::SettingsTest;

namespace {

QPushButton *visibleButton(const char *name) { return ui::visible<QPushButton>(QString::fromLatin1(name)); }

bool showsText(const char *name, const QString &text) { return settingstest::shownText(QString::fromLatin1(name)) == text; }

void typeInto(const char *name, const QString &text)
{
    auto *edit = ui::visible<QLineEdit>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, text);
}

// The account bound of this test, in milliseconds.
struct AccountBound {
    explicit AccountBound(int ms) { set(ms); }
    ~AccountBound() { qunsetenv("QUORVIX_ENDPOINT_ACCOUNTCALLBOUNDMS"); }
    static void set(int ms) { qputenv("QUORVIX_ENDPOINT_ACCOUNTCALLBOUNDMS", QByteArray::number(ms)); }
};

// A change's form, filled and confirmed: the e-mail row's or the password row's.
void submitChange(bool email, const QString &password)
{
    screens::click(visibleButton(email ? "changeEmailRow" : "changePasswordRow"));
    ASSERT_TRUE(testenv::waitUntil([email] { return ui::visible(email ? "changeEmailDialog" : "changePasswordDialog") != nullptr; }));
    typeInto("currentPassword", password);
    if (email) {
        typeInto("newEmail", QStringLiteral("ana.new@example.org"));
    } else {
        typeInto("newPassword", QStringLiteral("brand-new-7"));
        typeInto("confirmPassword", QStringLiteral("brand-new-7"));
    }
    screens::click(visibleButton("formConfirm"));
}

QPushButton *loadingCancel();

QPushButton *loadingCancel()
{
    QWidget *loading = ui::visible("profileLoadingDialog");
    if (!loading)
        return nullptr;
    for (auto *b : loading->findChildren<QPushButton *>())
        if (b->isVisible() && b->text() == engine::tr("common.actions.cancel"))
            return b;
    return nullptr;
}

// Signed in, the profile open, and then the backend stalls: its port taken by
// one that never answers.
class StalledProfileTest : public SettingsTest {
protected:
    void openTheProfileThenStall(int boundMs)
    {
        bound.emplace(boundMs);
        signIn();
        openDialog(0);
        ASSERT_TRUE(testenv::waitUntil([&] { return showsText("profileEmail", kEmail); }));
        ASSERT_TRUE(testenv::waitUntil([] { return !ui::visible("profileRefreshSpinner"); }, 10000));
        const quint16 port = backend.port();
        backend.close();
        stalled = std::make_unique<fakes::SilentServer>(port);
        ASSERT_TRUE(stalled->listening());
    }
    // A change submitted, its loading dialog shown with a Cancel.
    static void startChange(bool email, const QString &password)
    {
        submitChange(email, password);
        ASSERT_TRUE(testenv::waitUntil([] { return loadingCancel() != nullptr; }, 2000));
    }
    void TearDown() override
    {
        stalled.reset();   // the sign-out of the tear-down finds the port closed at once
        bound.reset();
        SettingsTest::TearDown();
    }
    std::optional<AccountBound> bound;
    std::unique_ptr<fakes::SilentServer> stalled;
};

} // namespace

TEST_F(SettingsTest, TheProfileShowsSignedOutOnceTheBackendEndedTheSession)
{
    signIn();
    openDialog(0);
    ASSERT_TRUE(testenv::waitUntil([&] { return showsText("profileEmail", kEmail); }));
    ASSERT_TRUE(testenv::waitUntil([] { return !ui::visible("profileRefreshSpinner"); }, 10000));
    ASSERT_EQ(backend.revokeSessions(kEmail), 1);
    // A call of the app's own (not the page's) finds it out: refused, and so is
    // the refresh of the session. The open page follows.
    testenv::await(AuthService::instance().userCanUseApiHttp());
    ASSERT_TRUE(testenv::waitUntil([] { return showsText("profileEmail", engine::tr("settings.userpage.not_logged_in")); }, 10000));
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
    EXPECT_TRUE(visibleButton("profileAccountButton")->text().endsWith(engine::tr("settings.userpage.sign_in_register")));
    for (const char *name : {"changeEmailRow", "changePasswordRow"})
        EXPECT_FALSE(visibleButton(name)->isEnabled()) << name;
    // Signed in again from the page, it shows the account again.
    screens::click(visibleButton("profileAccountButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible("LoginDialog") != nullptr; }));
    typeInto("loginEmail", kEmail);
    typeInto("loginPassword", kPassword);
    backend.clearCalls();
    screens::click(ui::visible("loginSubmit"));
    EXPECT_TRUE(testenv::waitUntil([&] { return showsText("profileEmail", kEmail); }, 15000));
    // The sign-in ends with the account's refresh, after the device record.
    EXPECT_TRUE(testenv::waitUntil([&] { return accountRefreshed(); }, 15000));
}

TEST_F(SettingsTest, TheReferralPageShowsSignedOutOnceTheBackendEndedTheSession)
{
    signIn();
    AppSetting::setUserStringConfig("k_referralCode", "ANA123");
    backend.setProcedureReply("referral_get_or_create_code", 200, QJsonObject{{"code", "ANA123"}, {"request_count", 3}});
    openDialog(1);
    ASSERT_TRUE(testenv::waitUntil([] { return showsText("referralCodeText", QStringLiteral("ANA123")); }, 10000));
    ASSERT_EQ(backend.revokeSessions(kEmail), 1);
    backend.clearProcedureReply("referral_get_or_create_code");
    screens::click(ui::visible("referralRefresh"));
    ASSERT_TRUE(testenv::waitUntil([] { return showsText("referralCodeText", engine::tr("referral_page.login_prompt")); }, 10000));
    EXPECT_FALSE(visibleButton("referralMainButton")->isEnabled());
    EXPECT_FALSE(screens::labelText("statUsed").endsWith(QStringLiteral("3")));
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
}

TEST_F(StalledProfileTest, ChangesAgainstAStalledBackendEndWithinTheirBoundWithAMessage)
{
    ASSERT_NO_FATAL_FAILURE(openTheProfileThenStall(1500));
    for (const bool email : {true, false}) {
        SCOPED_TRACE(email);
        ASSERT_NO_FATAL_FAILURE(startChange(email, kPassword));
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(testenv::waitUntil([] { return settingstest::shownText("simpleDialogTitle").contains(engine::tr("common.status.failed")); }, 8000));
        EXPECT_LT(clock.elapsed(), 5000);
        const QString text = settingstest::shownText("simpleDialogText");
        if (email)
            EXPECT_EQ(text, engine::tr("settings.userpage.email_update_failed"));
        else
            EXPECT_TRUE(text.contains(QStringLiteral("TimeoutError after "))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Current password is incorrect")));
        EXPECT_EQ(ui::visible("profileLoadingDialog"), nullptr);
        screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1; }));
    }
    EXPECT_TRUE(AuthService::instance().isAuthenticated());
}

TEST_F(StalledProfileTest, TheLoadingDialogOfAChangeHasACancelThatGivesTheWindowBack)
{
    ASSERT_NO_FATAL_FAILURE(openTheProfileThenStall(2500));
    for (const bool email : {true, false}) {
        SCOPED_TRACE(email);
        ASSERT_NO_FATAL_FAILURE(startChange(email, kPassword));
        testenv::waitUntil([] { return ui::visible("profileLoadingDialog") != nullptr; }, 10000);
        QElapsedTimer clock;
        clock.start();
        screens::click(loadingCancel());
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 1 && !ui::visible("profileLoadingDialog"); }, 2000));
        EXPECT_LT(clock.elapsed(), 1000);
        // A change the user abandoned says nothing more, not even once its bound is past.
        testenv::spin(3500);   // a fixed quiet window, past the change's bound
        EXPECT_EQ(engine::Dialogs::openCount(), 1);
        EXPECT_EQ(ui::visible("simpleDialogText"), nullptr);
    }
    // The window is the user's again: the next row opens its form.
    screens::click(visibleButton("changeEmailRow"));
    EXPECT_TRUE(testenv::waitUntil([] { return ui::visible("changeEmailDialog") != nullptr; }));
}
