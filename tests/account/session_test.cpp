// The session the backend holds: a refused one ends here as a sign-out does and
// the user is told once; a refused token that a refresh mends keeps the user; any
// other failure keeps the session. And every account call ends within its bound,
// against backends and address-lookup services that stall or trickle.
#include "account_fixture.h"

#include "app_account_check.h"
#include "fakes/silent_server.h"
#include "fakes/streaming_http_server.h"
#include "services/device_service.h"
#include "services/event_logging_service.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/ip_util.h"
#include "utils/supabase_client.h"

#include <QElapsedTimer>
#include <QTimer>

#include <optional>

using namespace accounttest;

namespace {

const QString kRefusedEmail = QStringLiteral("user@example.test");
const QString kRefusedPassword = QStringLiteral("secret-1");

// How often the service said the backend ended the session.
struct EndedCount {
    EndedCount()
    {
        QObject::connect(&AuthService::instance(), &AuthService::sessionEnded, &context, [this] { ++count; });
    }
    int count = 0;
    QObject context;
};

QList<int> answeredStatuses(const QList<fakes::LocalBackend::Call> &calls)
{
    QList<int> out;
    for (const auto &c : calls)
        out.append(c.status);
    return out;
}

// The ended session left nothing of itself: no stored session, the login flag
// off, and the anonymous device's status asked for.
void expectEndedAsASignOut(const fakes::LocalBackend &backend, const QString &storageKey)
{
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
    EXPECT_FALSE(AppSetting::isConfigExist(storageKey));
    EXPECT_FALSE(AppSetting::getUserBoolConfig("kUserLogin", true));
    EXPECT_TRUE(testenv::waitUntil(
        [&] {
            const auto calls = backend.calls("user_can_useapi");
            return !calls.isEmpty() && calls.last().params.value("p_user_id").toString() == QLatin1String("0")
                && calls.last().status == 200;
        },
        5000));
}

// Every public-address lookup the device record makes goes to this address.
void pointAddressLookupsAt(const QString &url)
{
    for (const char *key : {"getipurlsimple", "ipEchoUrl1", "ipEchoUrl2", "ipEchoUrl3", "ipEchoUrl4", "ipEchoUrl5"}) {
        AppSetting::setUserStringConfig(QString::fromLatin1(key), url);
        setEndpoint(QString::fromLatin1(key), url);
    }
}

// A sign-in against the account backend at url, from a fresh set-up: what it
// failed with, and how long it took.
void failedSignInAgainst(const QString &url, int awaitMs, qint64 *took)
{
    setEndpoint(QStringLiteral("supabaseUrl"), url);
    setEndpoint(QStringLiteral("authApiBaseUrlList"), url);
    testenv::await(AuthService::instance().initialize());
    QElapsedTimer clock;
    clock.start();
    const QString failure =
        thrownText([&] { testenv::await(AuthService::instance().signInWithPassword(kRefusedEmail, kRefusedPassword), awaitMs); });
    *took = clock.elapsed();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("TimeoutError after "))) << failure.toStdString();
    EXPECT_FALSE(AuthService::instance().isAuthenticated());
}

fakes::StreamedBody byteEveryThreeSeconds()
{
    fakes::StreamedBody body;
    body.contentType = "application/json";
    body.head = "{";
    body.fill = ' ';
    body.size = -1;
    body.trickleMs = 3000;   // a byte every 3 s, for ever
    return body;
}

} // namespace

// --- the session the backend refused

TEST_F(AccountTest, AStoredSessionTheBackendRefusesAtStartEndsAndTheUserIsToldOnce)
{
    backend.addUser(kRefusedEmail, kRefusedPassword);
    QString key;
    {
        // An earlier run signed in and kept its session; the backend has revoked it since.
        SupabaseClient earlier(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), SupabaseClientOptions{}, nullptr);
        testenv::await(earlier.signInWithPassword(kRefusedEmail, kRefusedPassword));
        key = earlier.storageKey();
    }
    ASSERT_TRUE(AppSetting::isConfigExist(key));
    AppSetting::setUserBoolConfig("kUserLogin", true);
    ASSERT_EQ(backend.revokeSessions(kRefusedEmail), 1);
    backend.clearCalls();
    EndedCount ended;
    initializeAppAfterFirstFrame();
    ASSERT_TRUE(testenv::waitUntil([&] { return ended.count > 0; }, 10000));
    // The account refresh was refused, the refresh tried once and refused too.
    const auto refresh = backend.calls("user_can_useapi");
    ASSERT_FALSE(refresh.isEmpty());
    EXPECT_EQ(refresh[0].status, 401);
    EXPECT_NE(refresh[0].params.value("p_user_id").toString(), QStringLiteral("0"));
    const auto renewals = backend.calls("token");
    ASSERT_EQ(renewals.size(), 1);
    EXPECT_EQ(renewals[0].grantType, QStringLiteral("refresh_token"));
    EXPECT_EQ(renewals[0].status, 400);
    expectEndedAsASignOut(backend, key);
    // Nothing to tell the backend about a session it ended: no logout record, no logout.
    EXPECT_TRUE(backend.calls("logout").isEmpty());
    EXPECT_TRUE(backend.calls("record_user_device_login").isEmpty());
    testenv::spin(500);   // a fixed quiet window: a second end would be told in it
    EXPECT_EQ(ended.count, 1);
}

TEST_F(AccountTest, AStoredSessionWhoseRefreshIsRefusedAtStartEnds)
{
    backend.setAccessTokenLifetime(1);
    backend.addUser(kRefusedEmail, kRefusedPassword);
    QString key;
    {
        SupabaseClient earlier(backend.baseUrl(), fakes::LocalBackend::defaultAnonKey(), SupabaseClientOptions{}, nullptr);
        testenv::await(earlier.signInWithPassword(kRefusedEmail, kRefusedPassword));
        key = earlier.storageKey();
    }
    testenv::spin(1200);   // fixed: the token's one-second lifetime must pass, so the restore refreshes at once
    ASSERT_EQ(backend.revokeSessions(kRefusedEmail), 1);
    backend.clearCalls();
    EndedCount ended;
    initializeAppAfterFirstFrame();
    ASSERT_TRUE(testenv::waitUntil([&] { return ended.count > 0; }, 10000));
    EXPECT_EQ(answeredStatuses(backend.calls("token")), QList<int>{400});
    expectEndedAsASignOut(backend, key);
    testenv::spin(500);   // a fixed quiet window: a second end would be told in it
    EXPECT_EQ(ended.count, 1);
}

TEST_F(AccountTest, ASessionRevokedWhileTheAppRunsEndsAtItsNextCall)
{
    signedInUser(kRefusedEmail, kRefusedPassword);
    const QString key = auth().supabase()->storageKey();
    EndedCount ended;
    ASSERT_EQ(backend.revokeSessions(kRefusedEmail), 1);
    backend.clearCalls();
    // Two calls refused at once (the account refresh and the referral code): one end, told once.
    auto first = auth().userCanUseApiHttp();
    auto second = auth().supabase()->rpc(QStringLiteral("referral_get_or_create_code"),
                                          QJsonObject{{"p_userid", auth().getUserId()}});
    const QVariantMap failed = testenv::await(std::move(first));
    EXPECT_EQ(failed.value("reason").toString(), QStringLiteral("error"));
    EXPECT_THROW(testenv::await(std::move(second)), BackendError);
    ASSERT_TRUE(testenv::waitUntil([&] { return ended.count > 0; }, 5000));
    EXPECT_EQ(answeredStatuses(backend.calls("token")), QList<int>{400});
    expectEndedAsASignOut(backend, key);
    testenv::spin(300);   // a fixed quiet window: a second end would be told in it
    EXPECT_EQ(ended.count, 1);
    // Signed in again, the next refusal is told again.
    testenv::await(auth().signInWithPassword(kRefusedEmail, kRefusedPassword));
    backend.revokeSessions(kRefusedEmail);
    testenv::await(auth().userCanUseApiHttp());
    EXPECT_TRUE(testenv::waitUntil([&] { return ended.count == 2; }, 5000));
}

TEST_F(AccountTest, ASessionRevokedWhileTheAppRunsEndsAtItsRefreshWithoutAnyCall)
{
    backend.setAccessTokenLifetime(2);
    signedInUser(kRefusedEmail, kRefusedPassword);
    EndedCount ended;
    ASSERT_EQ(backend.revokeSessions(kRefusedEmail), 1);
    // The automatic refresh, half the lifetime after the sign-in; on a busy machine the sign-in's own calls
    // may have refreshed already, and the next refresh then waits out the ten seconds' gap between refreshes.
    ASSERT_TRUE(testenv::waitUntil([&] { return ended.count > 0; }, 20000));
    EXPECT_FALSE(auth().isAuthenticated());
    EXPECT_FALSE(AppSetting::getUserBoolConfig("kUserLogin", true));
}

TEST_F(AccountTest, ARefusedTokenThatARefreshMendsKeepsTheUserSignedIn)
{
    const QString id = signedInUser(kRefusedEmail, kRefusedPassword);
    EndedCount ended;
    backend.refuseAccessTokensGivenSoFar();
    backend.clearCalls();
    const QVariantMap status = testenv::await(auth().userCanUseApiHttp());
    EXPECT_EQ(status.value("session_token").toString(), fakes::LocalBackend::sessionTokenFor(id, CommonUtil::getDeviceId()));
    EXPECT_EQ(answeredStatuses(backend.calls("user_can_useapi")), (QList<int>{401, 200}));
    EXPECT_EQ(answeredStatuses(backend.calls("token")), QList<int>{200});
    EXPECT_TRUE(auth().isAuthenticated());

    // The same for a change of the account's own record.
    backend.refuseAccessTokensGivenSoFar();
    backend.clearCalls();
    testenv::await(auth().supabase()->updateUser(QJsonObject{{"password", "secret-2"}}));
    EXPECT_EQ(backend.user(kRefusedEmail)->password, QStringLiteral("secret-2"));
    EXPECT_EQ(answeredStatuses(backend.calls("user")), (QList<int>{401, 200}));
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
    testenv::spin(200);   // a fixed quiet window: a late end would be told in it
    EXPECT_EQ(ended.count, 0);
}

TEST_F(AccountTest, ARefreshThatFailsForAnyOtherReasonKeepsTheSession)
{
    signedInUser(kRefusedEmail, kRefusedPassword);
    const QString key = auth().supabase()->storageKey();
    EndedCount ended;
    // The backend's own trouble, too many requests, a time-out of its own.
    for (const int status : {500, 503, 429, 408}) {
        SCOPED_TRACE(status);
        backend.refuseAccessTokensGivenSoFar();
        backend.setProcedureReply(QStringLiteral("token:refresh_token"), status,
                                  QJsonObject{{"error", "busy"}, {"error_description", "try later"}});
        const QVariantMap failed = testenv::await(auth().userCanUseApiHttp());
        EXPECT_EQ(failed.value("reason").toString(), QStringLiteral("error"));
        EXPECT_TRUE(auth().isAuthenticated());
        EXPECT_TRUE(AppSetting::isConfigExist(key));
    }
    // And no network at all.
    backend.clearProcedureReply(QStringLiteral("token:refresh_token"));
    backend.close();
    testenv::await(auth().userCanUseApiHttp());
    EXPECT_TRUE(auth().isAuthenticated());
    EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
    testenv::spin(200);   // a fixed quiet window: a late end would be told in it
    EXPECT_EQ(ended.count, 0);
}

// --- every call ends within its bound

TEST_F(AccountTest, ASignInAgainstAStalledBackendEndsWithinItsBound)
{
    fakes::SilentServer stalled;
    ASSERT_TRUE(stalled.listening());
    setEndpoint(QStringLiteral("accountCallBoundMs"), QStringLiteral("1500"));
    ASSERT_EQ(AuthService::signInBoundMs(), 3000);
    // The status check had a sixth of it and counted the account as active; the
    // password call had the rest but the account refresh's sixth.
    qint64 took = 0;
    failedSignInAgainst(stalled.url(), 10000, &took);
    EXPECT_GE(took, 2400);
    EXPECT_LT(took, 4500);
    // A stalled status check alone answers "active" within what it was given.
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(testenv::await(auth().checkUserStatus(kRefusedEmail, 300), 5000));
    EXPECT_LT(clock.elapsed(), 2500);
}

// The bound (from the endpoint table) against a backend that sends a byte every
// 3 s: an idle timer would never fire.
TEST_F(AccountTest, ASignInAgainstATricklingBackendEndsAtItsBound)
{
    fakes::StreamingHttpServer trickling;
    trickling.setBody(byteEveryThreeSeconds());
    ASSERT_TRUE(trickling.listenOnOwnThread());
    ASSERT_EQ(AuthService::accountCallBoundMs(), 30000);
    ASSERT_EQ(AuthService::signInBoundMs(), 60000);
    // A bound of a few bytes' gaps, not the default minute, keeps the program short: a byte
    // every three seconds would restart an idle timer for ever, and must not hold the bound off.
    setEndpoint(QStringLiteral("accountCallBoundMs"), QStringLiteral("4500"));
    ASSERT_EQ(AuthService::signInBoundMs(), 9000);
    // All but the account refresh's sixth: 7.5 s.
    qint64 took = 0;
    failedSignInAgainst(trickling.url(QString()), 20000, &took);
    EXPECT_GE(took, 7000);
    EXPECT_LT(took, 12000);
    EXPECT_GE(trickling.requestCount(), 2);   // the status check, then the password
}

TEST_F(AccountTest, StalledOrTricklingAddressLookupsLeaveTheSignInWithinTheirBound)
{
    backend.addUser(kRefusedEmail, kRefusedPassword);
    setEndpoint(QStringLiteral("addressLookupBoundMs"), QStringLiteral("1500"));
    fakes::SilentServer stalled;
    ASSERT_TRUE(stalled.listening());
    fakes::StreamingHttpServer trickling;
    trickling.setBody(byteEveryThreeSeconds());
    ASSERT_TRUE(trickling.listenOnOwnThread());
    initAuth();
    for (const QString &lookup : {stalled.url(QStringLiteral("/ip")), trickling.url(QStringLiteral("/ip"))}) {
        SCOPED_TRACE(lookup.toStdString());
        pointAddressLookupsAt(lookup);
        backend.clearCalls();
        QElapsedTimer clock;
        clock.start();
        const AuthResponse in = testenv::await(auth().signInWithPassword(kRefusedEmail, kRefusedPassword), 20000);
        // The lookups had their bound in all, not each its own.
        EXPECT_GE(clock.elapsed(), 1400);
        EXPECT_LT(clock.elapsed(), 4500);
        EXPECT_TRUE(in.session);
        EXPECT_TRUE(auth().isAuthenticated());
        // The record went ahead with the address the Part falls back to.
        const auto record = backend.calls("record_user_device_login");
        ASSERT_EQ(record.size(), 1);
        EXPECT_EQ(record[0].params.value("p_login_ip").toString(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(backend.calls("user_can_useapi").size(), 1);
        testenv::await(auth().signOut());
    }
    EXPECT_GE(trickling.requestCount(), 1);
    // The address lookup alone: within its bound, and the loopback address.
    pointAddressLookupsAt(stalled.url(QStringLiteral("/ip")));
    DeviceService device(auth().sharedClient());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(testenv::await(device.getClientIp(400), 10000), QStringLiteral("127.0.0.1"));
    EXPECT_LT(clock.elapsed(), 2500);
}

TEST_F(AccountTest, EmailAndPasswordChangesAgainstAStalledBackendEndWithinTheirBoundOrAtCancel)
{
    signedInUser(kRefusedEmail, kRefusedPassword);
    setEndpoint(QStringLiteral("accountCallBoundMs"), QStringLiteral("1200"));
    const quint16 port = backend.port();
    backend.close();
    fakes::SilentServer stalled(port);   // the backend, as it stalls
    ASSERT_TRUE(stalled.listening());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(testenv::await(auth().updateEmail(QStringLiteral("moved@example.test"), kRefusedPassword), 10000));
    EXPECT_GE(clock.elapsed(), 1100);
    EXPECT_LT(clock.elapsed(), 3500);
    clock.restart();
    // Said as what it is, not as a wrong password.
    const QString failure =
        thrownText([&] { testenv::await(auth().updatePassword(kRefusedPassword, QStringLiteral("secret-2")), 10000); });
    EXPECT_TRUE(failure.startsWith(QStringLiteral("Exception: Failed to update password: TimeoutError after ")))
        << failure.toStdString();
    EXPECT_LT(clock.elapsed(), 3500);

    // A cancel ends it at once, whatever is left of the bound.
    setEndpoint(QStringLiteral("accountCallBoundMs"), QStringLiteral("20000"));
    for (const bool email : {true, false}) {
        SCOPED_TRACE(email);
        IpLookupCancelToken cancel;
        QTimer::singleShot(200, &cancel, &IpLookupCancelToken::cancel);
        clock.restart();
        if (email)
            EXPECT_FALSE(testenv::await(auth().updateEmail(QStringLiteral("moved@example.test"), kRefusedPassword, &cancel), 10000));
        else
            EXPECT_NE(thrownText([&] { testenv::await(auth().updatePassword(kRefusedPassword, QStringLiteral("secret-2"), &cancel), 10000); }),
                      QStringLiteral("<nothing thrown>"));
        EXPECT_LT(clock.elapsed(), 2000);
    }
    // The session is the backend's to refuse; a stalled backend refused nothing.
    EXPECT_TRUE(auth().isAuthenticated());
}

TEST_F(AccountTest, AnEmailChangeEndsWithinOneBoundFromItsStartWhicheverStepStalls)
{
    // The password is taken at once, the change of the record stalls: the whole
    // change still ends within one bound, counted from its start.
    signedInUser(kRefusedEmail, kRefusedPassword);
    setEndpoint(QStringLiteral("accountCallBoundMs"), QStringLiteral("1500"));
    backend.setProcedureDelay(QStringLiteral("user"), 6000);
    QElapsedTimer clock;
    clock.start();
    testenv::await(auth().updateEmail(QStringLiteral("moved@example.test"), kRefusedPassword), 10000);
    EXPECT_LT(clock.elapsed(), 3000);
}

// --- what a refresh's answer means

// Only the account service's own JSON refusal of the refresh token or the session
// ends the session. What anything in front of it answers (a proxy, a captive
// portal, a CDN, a gateway), an empty or HTML body, or the service's own trouble
// is a failed refresh: the session is kept, and its next refresh goes through.
TEST_F(AccountTest, OnlyTheAccountServicesOwnRefusalOfARefreshEndsTheSession)
{
    const QString id = backend.addUser(kRefusedEmail, kRefusedPassword);
    initAuth();
    EndedCount ended;
    const QByteArray page = "<!DOCTYPE html><html><head><title>Network sign-in</title></head>"
                            "<body><h1>Sign in to continue</h1></body></html>";
    struct Row {
        const char *what;
        int status;
        std::optional<QJsonObject> json;   // else the raw body
        QByteArray raw;
        bool ends;
    };
    const QList<Row> rows{
        {"the service refuses the refresh token", 400,
         QJsonObject{{"code", 400}, {"error_code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token: Refresh Token Not Found"}},
         {}, true},
        {"the service refuses a refresh token used before", 400,
         QJsonObject{{"code", 400}, {"error_code", "refresh_token_already_used"}, {"msg", "Invalid Refresh Token: Already Used"}},
         {}, true},
        {"the service's older shape", 400,
         QJsonObject{{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}}, {}, true},
        {"a proxy that wants its own sign-in", 407, std::nullopt, page, false},
        {"a captive portal", 403, std::nullopt, page, false},
        {"a CDN without the route", 404, std::nullopt, page, false},
        {"a gateway's page", 401, std::nullopt, page, false},
        {"a page with 400", 400, std::nullopt, page, false},
        {"an empty 400", 400, std::nullopt, QByteArray(), false},
        {"an empty 401", 401, std::nullopt, QByteArray(), false},
        {"JSON that names no token nor session", 400, QJsonObject{{"message", "Bad Request"}}, {}, false},
        {"the service is down", 503, std::nullopt, page, false},
    };
    const QString route = QStringLiteral("token:refresh_token");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (!auth().isAuthenticated()) {
            backend.clearProcedureReply(route);
            testenv::await(auth().signInWithPassword(kRefusedEmail, kRefusedPassword));
        }
        ASSERT_TRUE(auth().isAuthenticated());
        const QString key = auth().supabase()->storageKey();
        const int endedBefore = ended.count;
        if (row.json)
            backend.setProcedureReply(route, row.status, *row.json);
        else
            backend.setRawReply(route, row.status, row.raw);
        // The account refresh finds its token refused, and refreshes the session.
        backend.refuseAccessTokensGivenSoFar();
        backend.clearCalls();
        const QVariantMap failed = testenv::await(auth().userCanUseApiHttp());
        EXPECT_EQ(failed.value("reason").toString(), QStringLiteral("error"));
        EXPECT_EQ(answeredStatuses(backend.calls("token")), QList<int>{row.status});
        if (row.ends) {
            ASSERT_TRUE(testenv::waitUntil([&] { return ended.count == endedBefore + 1; }, 5000));
            expectEndedAsASignOut(backend, key);
            continue;
        }
        EXPECT_TRUE(auth().isAuthenticated());
        EXPECT_TRUE(AppSetting::isConfigExist(key));
        EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
        // The refresh token was kept: once the way is clear, the next refresh takes it.
        backend.clearProcedureReply(route);
        backend.clearCalls();
        const QVariantMap status = testenv::await(auth().userCanUseApiHttp());
        EXPECT_EQ(status.value("session_token").toString(), fakes::LocalBackend::sessionTokenFor(id, CommonUtil::getDeviceId()));
        EXPECT_EQ(answeredStatuses(backend.calls("token")), QList<int>{200});
        EXPECT_EQ(ended.count, endedBefore);
    }
}

// --- a slow backend

// The password grant alone may take most of the sign-in's minute, and every step
// of it several seconds: the sign-in still succeeds, with the session token
// stored. The times are the real ones at a tenth, and so are the bounds (the call
// bound, and with it the sign-in's), so the program stays short.
TEST_F(AccountTest, ASlowBackendsSignInSucceedsWithTheSessionTokenStored)
{
    ASSERT_EQ(AuthService::signInBoundMs(), 60000);
    const QString id = backend.addUser(kRefusedEmail, kRefusedPassword);
    initAuth();
    struct Row {
        const char *what;
        const char *callBoundMs;
        QList<QPair<QString, int>> delays;
    };
    const QList<Row> rows{
        // 35 s of the 60, at a tenth.
        {"a grant answered after more than one call's bound", "3000", {{"token:password", 3500}}},
        // 6, 10, 8 and 8 s, at a tenth.
        {"every step a few seconds",
         "3000",
         {{"check_user_status", 600}, {"token:password", 1000}, {"record_user_device_login", 800}, {"user_can_useapi", 800}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        setEndpoint(QStringLiteral("accountCallBoundMs"), QString::fromLatin1(row.callBoundMs));
        for (const auto &[name, ms] : row.delays)
            backend.setProcedureDelay(name, ms);
        backend.clearCalls();
        AppSetting::removeUserConfig(QStringLiteral("session_token"));
        QElapsedTimer clock;
        clock.start();
        const AuthResponse in = testenv::await(auth().signInWithPassword(kRefusedEmail, kRefusedPassword), 20000);
        EXPECT_LT(clock.elapsed(), AuthService::signInBoundMs());
        EXPECT_TRUE(in.session);
        EXPECT_TRUE(auth().isAuthenticated());
        EXPECT_EQ(AppSetting::getUserStringConfig("session_token", "0"),
                  fakes::LocalBackend::sessionTokenFor(id, CommonUtil::getDeviceId()));
        EXPECT_TRUE(AppSetting::getUserBoolConfig("kUserLogin", false));
        EXPECT_EQ(answeredStatuses(backend.calls("record_user_device_login")), QList<int>{200});
        for (const auto &[name, ms] : row.delays)
            backend.setProcedureDelay(name, 0);
        testenv::await(auth().signOut());
    }
}
