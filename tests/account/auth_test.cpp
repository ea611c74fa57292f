// AuthService against the local account backend.
#include "account_fixture.h"

#include "engine/preferences.h"
#include "support/unreadable_preferences.h"
#include "engine/translations.h"
#include "services/device_service.h"
#include "services/event_logging_service.h"
#include "services/net_controller_event_bus.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/supabase_client.h"
#include "fakes/fake_http_server.h"

#include <QFile>
#include <QScopeGuard>

using namespace accounttest;

namespace {

QStringList callNames(const fakes::LocalBackend &backend)
{
    QStringList out;
    for (const auto &c : backend.calls())
        out.append(c.grantType.isEmpty() ? c.name : c.name + ":" + c.grantType);
    return out;
}

} // namespace

TEST_F(AccountTest, SignUpAnswersASessionAndSignInRecordsTheDeviceAndRefreshesTheAccount)
{
    initAuth();
    const AuthResponse up = testenv::await(auth().signUp(QStringLiteral("new@example.test"), QStringLiteral("secret-1")));
    ASSERT_TRUE(up.user);
    EXPECT_TRUE(up.session);
    ASSERT_TRUE(backend.user(QStringLiteral("new@example.test")));
    const auto signup = backend.calls(QStringLiteral("signup"));
    ASSERT_EQ(signup.size(), 1);
    EXPECT_EQ(signup[0].apiKey, fakes::LocalBackend::defaultAnonKey().toUtf8());

    testenv::await(auth().reinitialize());   // a fresh current client, signed out
    ASSERT_FALSE(auth().isAuthenticated());
    backend.clearCalls();

    const AuthResponse in = testenv::await(auth().signInWithPassword(QStringLiteral("new@example.test"), QStringLiteral("secret-1")));
    ASSERT_TRUE(in.user);
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(auth().getUserId(), up.user->id);
    EXPECT_EQ(callNames(backend), (QStringList{"check_user_status", "token:password", "record_user_device_login", "user_can_useapi"}));
    const auto refresh = backend.calls(QStringLiteral("user_can_useapi"));
    EXPECT_EQ(refresh[0].params.value("p_user_id").toString(), up.user->id);
    EXPECT_EQ(refresh[0].bearer, in.session->accessToken.toUtf8());
    EXPECT_EQ(AppSetting::getUserStringConfig("session_token", "0"),
              fakes::LocalBackend::sessionTokenFor(up.user->id, CommonUtil::getDeviceId()));
    EXPECT_EQ(AppSetting::getUserStringConfig("ios_token", ""), fakes::LocalBackend::iosTokenFor(up.user->id, CommonUtil::getDeviceId()));
    EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
}

TEST_F(AccountTest, SignUpWaitingForConfirmationAnswersTheUserOnlyWithTheConfirmRedirect)
{
    backend.setRequireEmailConfirmation(true);
    initAuth();
    const AuthResponse up = testenv::await(auth().signUp(QStringLiteral("wait@example.test"), QStringLiteral("secret-1")));
    EXPECT_TRUE(up.user);
    EXPECT_FALSE(up.session);
    EXPECT_FALSE(auth().isAuthenticated());
    ASSERT_EQ(backend.mails().size(), 1);
    EXPECT_EQ(backend.mails()[0].redirectTo, QStringLiteral("http://127.0.0.1:1/verify/confirm/"));
    EXPECT_EQ(thrownText([&] { testenv::await(auth().signInWithPassword("wait@example.test", "secret-1")); }),
              QStringLiteral("AuthError(message: Email not confirmed, statusCode: 400)"));
}

TEST_F(AccountTest, SignInFailures)
{
    backend.addUser(QStringLiteral("off@example.test"), QStringLiteral("secret-1"), /*active=*/false);
    backend.addUser(QStringLiteral("on@example.test"), QStringLiteral("secret-1"));
    initAuth();
    EXPECT_EQ(thrownText([&] { testenv::await(auth().signInWithPassword("on@example.test", "wrong-pw")); }),
              QStringLiteral("AuthError(message: Invalid login credentials, statusCode: 400)"));
    backend.clearCalls();
    const QString disabled = thrownText([&] { testenv::await(auth().signInWithPassword("off@example.test", "secret-1")); });
    EXPECT_EQ(disabled, QStringLiteral("Exception: ") + engine::tr(QStringLiteral("auth.errors.account_disabled")));
    EXPECT_EQ(callNames(backend), QStringList{"check_user_status"});
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(AppSetting::isConfigExist("kUserLogin"));
}

TEST_F(AccountTest, ASignInWhoseDeviceRecordFailsStaysSignedIn)
{
    backend.setProcedureReply(QStringLiteral("record_user_device_login"), 500,
                              QJsonObject{{"code", "XX000"}, {"message", "storage is down"}});
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    initAuth();
    const AuthResponse in = testenv::await(auth().signInWithPassword("user@example.test", "secret-1"));
    EXPECT_TRUE(in.user);
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_EQ(backend.calls(QStringLiteral("user_can_useapi")).size(), 1);
    EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
}

TEST_F(AccountTest, ASignInWhoseFollowUpsNeverAnswerEndsSignedInWithinTheirBound)
{
    AuthService::setFollowUpTimeoutMs(300);
    const auto restore = qScopeGuard([] { AuthService::setFollowUpTimeoutMs(0); });
    // Answered only long after the bound, but before the program's end, so no
    // request of the fake is still held when the leak check runs.
    for (const char *route : {"record_user_device_login", "user_can_useapi"})
        backend.setProcedureDelay(QString::fromLatin1(route), 8000);
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    initAuth();
    const AuthResponse in = testenv::await(auth().signInWithPassword("user@example.test", "secret-1"), 4000);
    EXPECT_TRUE(in.session);
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
}

TEST_F(AccountTest, ASignInReplyWithoutASessionIsAFailureAndLeavesTheLoginFlagAlone)
{
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    initAuth();
    // A 200 that signs nobody in: nothing at all, a user alone, tokens without a user.
    const QList<QJsonObject> bodies{
        QJsonObject{},
        QJsonObject{{"user", QJsonObject{{"id", "u-1"}, {"email", "user@example.test"}}}},
        QJsonObject{{"access_token", "a"}, {"refresh_token", "r"}, {"token_type", "bearer"}, {"expires_in", 3600}},
    };
    for (const QJsonObject &body : bodies) {
        backend.setProcedureReply(QStringLiteral("token:password"), 200, body);
        backend.clearCalls();
        EXPECT_EQ(thrownText([&] { testenv::await(auth().signInWithPassword("user@example.test", "secret-1")); }),
                  QStringLiteral("AuthError(message: The sign-in reply holds no session, statusCode: 200)"));
        EXPECT_FALSE(auth().isAuthenticated());
        EXPECT_EQ(callNames(backend), (QStringList{"check_user_status", "token:password"}));
    }
    testenv::spin(100);   // a fixed quiet window: a late write of the flag would land in it
    EXPECT_FALSE(AppSetting::isConfigExist("kUserLogin"));
}

TEST(BackendErrors, TextFormsInsertBackendTextAsItIs)
{
    EXPECT_EQ(AuthError(QStringLiteral("quota %1 of %2 used"), 429).textForm(),
              QStringLiteral("AuthError(message: quota %1 of %2 used, statusCode: 429)"));
    EXPECT_EQ(BackendTimeoutError(QStringLiteral("rpc %1"), 300).textForm(), QStringLiteral("TimeoutError after 300 ms: rpc %1"));
    EXPECT_EQ(RpcError(QStringLiteral("%1"), 500, QStringLiteral("%2"), QStringLiteral("%3"), QStringLiteral("%4")).textForm(),
              QStringLiteral("RpcError(message: %1, code: %2, details: %3, hint: %4)"));
}

TEST_F(AccountTest, TheSessionIsKeptEncipheredAndRefreshedBeforeItExpires)
{
    backend.setAccessTokenLifetime(2);
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    initAuth();
    // The session as the sign-in gave it: on a slow machine the first refresh is
    // already done by the time the sign-in's follow-up calls are.
    const AuthResponse in = testenv::await(auth().signInWithPassword("user@example.test", "secret-1"));
    ASSERT_TRUE(in.session);
    const SupabaseSession first = *in.session;
    const SupabaseSession held = *auth().supabase()->currentSession();
    const QString key = auth().supabase()->storageKey();
    ASSERT_TRUE(AppSetting::isConfigExist(key));
    QFile prefs(engine::Preferences::instance().filePath());
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const QByteArray stored = prefs.readAll();
    EXPECT_FALSE(stored.contains(held.accessToken.toUtf8()));
    EXPECT_FALSE(stored.contains(held.refreshToken.toUtf8()));

    // Half the lifetime before expiry, without any call of ours.
    ASSERT_TRUE(testenv::waitUntil([&] { return !backend.calls("token").isEmpty() && backend.calls("token").last().grantType == "refresh_token"; }, 3000));
    ASSERT_TRUE(testenv::waitUntil([&] { return auth().supabase()->currentSession()->accessToken != first.accessToken; }, 2000));
    EXPECT_TRUE(auth().isAuthenticated());
    const QJsonObject restored = QJsonDocument::fromJson(AppSetting::getUserEncStringConfig(key).toUtf8()).object();
    EXPECT_EQ(restored.value("access_token").toString(), auth().supabase()->currentSession()->accessToken);

    // What the next start restores.
    SupabaseClient next(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), SupabaseClientOptions{}, nullptr);
    next.restoreStoredSession();
    ASSERT_TRUE(next.currentUser());
    EXPECT_EQ(next.currentUser()->id, auth().getUserId());
}

TEST_F(AccountTest, AnExpiredAccessTokenIsRefreshedBeforeTheCall)
{
    backend.setAccessTokenLifetime(1);
    const QString id = backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    SupabaseClientOptions options;
    options.autoRefreshToken = false;
    SupabaseClient client(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), options, nullptr);
    const AuthResponse in = testenv::await(client.signInWithPassword("user@example.test", "secret-1"));
    testenv::spin(1300);   // fixed: the token's one-second lifetime must pass
    backend.clearCalls();
    const QJsonValue reply = testenv::await(client.rpc("user_can_useapi", QJsonObject{{"p_user_id", id}, {"p_device_id", "d"}, {"p_fromwhere", 0}}));
    EXPECT_EQ(reply.toObject().value("session_token").toString(), fakes::LocalBackend::sessionTokenFor(id, "d"));
    EXPECT_EQ(callNames(backend), (QStringList{"token:refresh_token", "user_can_useapi"}));
    ASSERT_EQ(backend.calls("user_can_useapi").size(), 1);
    EXPECT_NE(backend.calls("user_can_useapi")[0].bearer, in.session->accessToken.toUtf8());
    EXPECT_EQ(backend.calls("user_can_useapi")[0].status, 200);
}

// A backend whose clock runs 8 hours from ours, either way: the session expires
// its lifetime after we received it, so the refresh neither runs at once in a
// loop nor comes hours after the token has lapsed.
TEST_F(AccountTest, ASessionExpiresByItsLifetimeFromReceiptWhateverTheBackendsClock)
{
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    for (const qint64 offset : {qint64(-8 * 3600), qint64(8 * 3600)}) {
        backend.setClockOffset(offset);
        SupabaseClientOptions options;
        options.persistSession = false;
        SupabaseClient client(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), options, nullptr);
        backend.clearCalls();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        testenv::await(client.signInWithPassword("user@example.test", "secret-1"));
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        ASSERT_TRUE(client.currentSession()) << offset;
        EXPECT_GE(client.currentSession()->expiresAt, before + 3600) << offset;
        EXPECT_LE(client.currentSession()->expiresAt, after + 3600) << offset;
        // A refresh of the same session a moment later: no refresh of its own follows.
        testenv::await(client.refreshSession());
        testenv::spin(300);   // a fixed quiet window: a refresh of its own would come in it
        EXPECT_EQ(backend.calls("token").size(), 2) << offset;
    }
    backend.setClockOffset(0);
}

// However short the lifetime a reply gives, automatic refreshes keep a floor apart.
TEST_F(AccountTest, AutomaticRefreshesKeepAFloorApart)
{
    const QString id = backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    backend.setAccessTokenLifetime(1);
    SupabaseClientOptions options;
    options.persistSession = false;
    SupabaseClient client(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), options, nullptr);
    testenv::await(client.signInWithPassword("user@example.test", "secret-1"));
    const auto refreshes = [&] {
        int n = 0;
        for (const auto &call : backend.calls("token"))
            n += call.grantType == "refresh_token";
        return n;
    };
    ASSERT_TRUE(testenv::waitUntil([&] { return refreshes() == 1; }, 5000));
    // Two more half-lifetimes: without the floor each would refresh again.
    testenv::spin(1500);   // fixed: the time under test
    EXPECT_EQ(refreshes(), 1);
    // The token has lapsed by now and the backend refuses it: the call refreshes
    // once, floor or not, and goes through with the new token.
    const QJsonValue reply =
        testenv::await(client.rpc("user_can_useapi", QJsonObject{{"p_user_id", id}, {"p_device_id", "d"}, {"p_fromwhere", 0}}));
    EXPECT_EQ(reply.toObject().value("session_token").toString(), fakes::LocalBackend::sessionTokenFor(id, "d"));
    EXPECT_EQ(refreshes(), 2);
    const auto calls = backend.calls("user_can_useapi");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].status, 401);
    EXPECT_EQ(calls[1].status, 200);
}

TEST_F(AccountTest, ARefusedRefreshSignsOut)
{
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    SupabaseClientOptions quiet;
    quiet.persistSession = false;
    quiet.autoRefreshToken = false;
    SupabaseClient a(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), quiet, nullptr);
    SupabaseClient b(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), quiet, nullptr);
    testenv::await(a.signInWithPassword("user@example.test", "secret-1"));
    testenv::await(b.signInWithPassword("user@example.test", "secret-1"));
    const QString before = a.currentSession()->refreshToken;
    testenv::await(a.refreshSession());
    EXPECT_NE(a.currentSession()->refreshToken, before);
    testenv::await(b.signOut());   // ends every session of the user
    EXPECT_THROW(testenv::await(a.refreshSession()), AuthError);
    EXPECT_FALSE(a.currentSession());
}

TEST_F(AccountTest, SignOutOnlineRecordsTheAnonymousLogoutAndClearsTheSession)
{
    signedInUser();
    const QString key = auth().supabase()->storageKey();
    const int before = NetControllerEventBus::eventType().value();
    backend.clearCalls();
    testenv::await(auth().signOut());
    EXPECT_EQ(callNames(backend), (QStringList{"record_user_device_login", "logout"}));
    ASSERT_EQ(backend.calls("record_user_device_login").size(), 1);
    const auto record = backend.calls("record_user_device_login")[0].params;
    EXPECT_EQ(record.value("p_user_id").toString(), DeviceService::anonymousUserId());
    EXPECT_EQ(record.value("p_login_ip").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(backend.openSessionCount(), 0);
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(AppSetting::isConfigExist(key));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("kUserLogin", true));
    EXPECT_NE(NetControllerEventBus::eventType().value(), before);
    EXPECT_EQ(NetControllerEventBus::typeOf(NetControllerEventBus::eventType().value()), 1);
    // The tokens of the last account refresh stay.
    EXPECT_NE(AppSetting::getUserStringConfig("session_token", "0"), QStringLiteral("0"));
}

TEST_F(AccountTest, SignOutOfflineStillClearsTheLocalSession)
{
    signedInUser();
    const QString key = auth().supabase()->storageKey();
    backend.close();
    const int before = NetControllerEventBus::eventType().value();
    EXPECT_NO_THROW(testenv::await(auth().signOut()));
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(AppSetting::isConfigExist(key));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("kUserLogin", true));
    EXPECT_EQ(NetControllerEventBus::typeOf(NetControllerEventBus::eventType().value()), 1);
    EXPECT_NE(NetControllerEventBus::eventType().value(), before);
}

TEST_F(AccountTest, SignOutWithNobodySignedInFailsAndChangesNothing)
{
    initAuth();
    EXPECT_EQ(thrownText([&] { testenv::await(auth().signOut()); }), QStringLiteral("Exception: User not authenticated"));
    EXPECT_TRUE(backend.calls().isEmpty());
    EXPECT_FALSE(AppSetting::isConfigExist("kUserLogin"));
}

TEST_F(AccountTest, PasswordResetMail)
{
    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    initAuth();
    testenv::await(auth().resetPassword(QStringLiteral("user@example.test")));
    ASSERT_EQ(backend.mails().size(), 1);
    EXPECT_EQ(backend.mails()[0].kind, QStringLiteral("recovery"));
    EXPECT_EQ(backend.mails()[0].redirectTo, QStringLiteral("http://127.0.0.1:1/verify"));
    // A refusal of the backend passes unchanged; anything else is wrapped.
    EXPECT_EQ(thrownText([&] { testenv::await(auth().resetPassword(QStringLiteral("not-an-address"))); }),
              QStringLiteral("AuthError(message: Unable to validate email address: invalid format, statusCode: 400)"));
    backend.close();
    const QString offline = thrownText([&] { testenv::await(auth().resetPassword(QStringLiteral("user@example.test"))); });
    EXPECT_TRUE(offline.startsWith(QStringLiteral("AuthError(message: Reset password failed: NetworkError: "))) << offline.toStdString();
}

TEST_F(AccountTest, EmailAndPasswordChangesWithTheirExactErrorTexts)
{
    signedInUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    EXPECT_FALSE(testenv::await(auth().updateEmail(QStringLiteral("moved@example.test"), QStringLiteral("wrong-pw"))));
    EXPECT_TRUE(backend.user(QStringLiteral("user@example.test")));
    EXPECT_TRUE(testenv::await(auth().updateEmail(QStringLiteral("moved@example.test"), QStringLiteral("secret-1"))));
    EXPECT_TRUE(backend.user(QStringLiteral("moved@example.test")));
    EXPECT_EQ(auth().currentUser()->email, QStringLiteral("moved@example.test"));

    EXPECT_EQ(thrownText([&] { testenv::await(auth().updatePassword(QStringLiteral("wrong-pw"), QStringLiteral("secret-2"))); }),
              QStringLiteral("Exception: Failed to update password: Exception: Current password is incorrect"));
    EXPECT_EQ(thrownText([&] { testenv::await(auth().updatePassword(QStringLiteral("secret-1"), QStringLiteral("short"))); }),
              QStringLiteral("Exception: Failed to update password: AuthError(message: Password should be at least 6 characters., statusCode: 422)"));
    EXPECT_TRUE(testenv::await(auth().updatePassword(QStringLiteral("secret-1"), QStringLiteral("secret-2"))));
    EXPECT_EQ(backend.user(QStringLiteral("moved@example.test"))->password, QStringLiteral("secret-2"));

    testenv::await(auth().signOut());
    EXPECT_FALSE(testenv::await(auth().updateEmail(QStringLiteral("x@example.test"), QStringLiteral("secret-2"))));
    EXPECT_FALSE(testenv::await(auth().updatePassword(QStringLiteral("secret-2"), QStringLiteral("secret-3"))));
}

TEST_F(AccountTest, AccountStatusRefreshStoresTheTokensAndAnswersAFailureMap)
{
    initAuth();
    const QVariantMap anonymous = testenv::await(auth().userCanUseApiHttp());
    const QString device = CommonUtil::getDeviceId();
    ASSERT_EQ(backend.calls("user_can_useapi").size(), 1);
    EXPECT_EQ(backend.calls("user_can_useapi")[0].params,
              (QJsonObject{{"p_user_id", "0"}, {"p_device_id", device}, {"p_fromwhere", 0}}));
    EXPECT_EQ(anonymous.value("session_token").toString(), fakes::LocalBackend::sessionTokenFor("0", device));
    EXPECT_EQ(AppSetting::getUserStringConfig("session_token", "0"), fakes::LocalBackend::sessionTokenFor("0", device));
    EXPECT_EQ(AppSetting::getUserStringConfig("ios_token", ""), fakes::LocalBackend::iosTokenFor("0", device));

    // A reply without the tokens, or none at all: the failure map, and the stored token stays.
    for (const QJsonValue &reply : {QJsonValue(QJsonObject{{"can_use", true}}), QJsonValue(QJsonValue::Null)}) {
        backend.setProcedureReply("user_can_useapi", 200, reply);
        const QVariantMap failed = testenv::await(auth().userCanUseApiHttp());
        EXPECT_EQ(failed.value("reason").toString(), QStringLiteral("error"));
        EXPECT_EQ(failed.value("code").toInt(), 500);
        EXPECT_TRUE(failed.value("error").toString().startsWith("Exception: ")) << failed.value("error").toString().toStdString();
        EXPECT_EQ(AppSetting::getUserStringConfig("session_token", "0"), fakes::LocalBackend::sessionTokenFor("0", device));
    }
    EXPECT_TRUE(testenv::await(auth().canUseApi()));
}

TEST_F(AccountTest, InitializeTwiceWhileTheFirstRunsSetsUpOnce)
{
    EXPECT_THROW(auth().supabase(), std::logic_error);
    testenv::await(auth().reinitialize());   // before initialize: nothing
    EXPECT_FALSE(auth().isInitialized());
    auto first = auth().initialize();
    auto second = auth().initialize();
    testenv::await(std::move(first));
    testenv::await(std::move(second));
    EXPECT_TRUE(auth().isInitialized());
    EXPECT_EQ(auth().supabase(), SupabaseClient::shared());
    EXPECT_EQ(SupabaseClient::shared()->url(), backend.baseUrl());
    EXPECT_TRUE(EventLoggingService::instance().isInitialized());
}

TEST_F(AccountTest, ASetUpStepThatFailsStillReleasesTheNextCaller)
{
    // A store that cannot be read makes the session restore raise inside the set-up.
    ASSERT_TRUE(testenv::writeUnreadablePreferences("{ not json"));
    EXPECT_THROW(testenv::await(auth().initialize(), 5000), engine::PreferencesError);
    EXPECT_FALSE(auth().isInitialized());

    ASSERT_TRUE(engine::Preferences::instance().clear());
    EXPECT_NO_THROW(testenv::await(auth().initialize(), 5000));
    EXPECT_TRUE(auth().isInitialized());
    EXPECT_EQ(auth().supabase(), SupabaseClient::shared());
}

TEST_F(AccountTest, StatusChecksBeforeAndWithoutTheBackend)
{
    EXPECT_TRUE(testenv::await(auth().checkUserStatus("user@example.test")));
    EXPECT_FALSE(testenv::await(auth().checkUserIsRegistered("user@example.test")));
    const QVariantMap early = testenv::await(auth().testApiConnection());
    EXPECT_EQ(early.value("error").toString(), QStringLiteral("AuthService not initialized"));

    backend.addUser(QStringLiteral("user@example.test"), QStringLiteral("secret-1"));
    initAuth();
    EXPECT_TRUE(testenv::await(auth().checkUserIsRegistered("user@example.test")));
    const QVariantMap ok = testenv::await(auth().testApiConnection());
    EXPECT_TRUE(ok.value("success").toBool());
    EXPECT_EQ(ok.value("message").toString(), QStringLiteral("API connection successful"));

    backend.close();
    EXPECT_TRUE(testenv::await(auth().checkUserStatus("user@example.test")));
    EXPECT_FALSE(testenv::await(auth().checkUserIsRegistered("user@example.test")));
    for (int i = 1; i <= 4; ++i) {
        const QVariantMap failed = testenv::await(auth().testApiConnection());
        EXPECT_EQ(failed.value("error").toString(), QStringLiteral("Connection failed"));
        EXPECT_FALSE(failed.value("details").toString().isEmpty());
        EXPECT_EQ(AppSetting::getUserIntConfig("try_supabase_times", 0), i);
        EXPECT_EQ(AppSetting::getUserBoolConfig("skip_supabase", false), i == 4) << i;
    }
    testenv::await(auth().testApiConnection());
    EXPECT_EQ(AppSetting::getUserIntConfig("try_supabase_times", 0), 4);
}

TEST_F(AccountTest, RpcTimeOutIsATimeoutFailure)
{
    backend.setProcedureDelay(QStringLiteral("check_email_exists"), 1500);
    SupabaseClient client(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), SupabaseClientOptions{}, nullptr);
    EXPECT_THROW(testenv::await(client.rpc("check_email_exists", QJsonObject{{"p_email", "a@b.test"}}, 300)), BackendTimeoutError);
}

TEST(AnonymousKey, TheBuiltInKeyUnscramblesToTheDeploymentKey)
{
    accounttest::deadenOutsideAddresses();
    EXPECT_EQ(AuthService::anonymousKey(), fakes::LocalBackend::defaultAnonKey());
    EXPECT_EQ(AuthService::anonymousKey().size(), 192);
    EXPECT_EQ(AuthService::unscrambleKey(QStringLiteral("%%%not base64"), QStringLiteral("k")), QStringLiteral("invalid_key"));
    EXPECT_EQ(AuthService::unscrambleKey(QStringLiteral("//79"), QStringLiteral("k")), QStringLiteral("invalid_key"));
    accounttest::setEndpoint(QStringLiteral("supabaseAnonKey"), QStringLiteral("clear-key"));
    EXPECT_EQ(AuthService::anonymousKey(), QStringLiteral("clear-key"));
}

// Backend replies nested past the limit take the malformed-reply path, for the
// procedures and for the sign-in alike; the same reply within the limit is read.
TEST_F(AccountTest, DeeplyNestedBackendRepliesAreNotJson)
{
    fakes::FakeHttpServer service;
    QByteArray body;
    service.setHandler([&body](const fakes::FakeRequest &) { return fakes::FakeResponse::json(body); });
    ASSERT_TRUE(service.listen());
    SupabaseClient client(service.baseUrl(), "key", SupabaseClientOptions{false, false, false}, nullptr);
    const auto nested = [](int depth) { return "[" + QByteArray(depth - 1, '[') + "1" + QByteArray(depth - 1, ']') + "]"; };
    struct Case {
        int depth;
        bool read;
    };
    for (const Case c : {Case{128, true}, Case{129, false}, Case{100000, false}}) {
        body = nested(c.depth);
        const QString rpc = thrownText([&] { testenv::await(client.rpc("check_user_status", {})); });
        EXPECT_EQ(rpc.contains("is not JSON"), !c.read) << c.depth << " " << rpc.toStdString();
        const QString signIn = thrownText([&] { testenv::await(client.signInWithPassword("a@b.example", "secret")); });
        EXPECT_EQ(signIn.contains("not JSON"), !c.read) << c.depth << " " << signIn.toStdString();
    }
}
