// The local backend as a local run uses it: its users and open sessions kept in
// a state file, so the next run takes the session of the last, and a revocation
// on demand that ends a session everywhere.
#include "account_fixture.h"

#include "utils/supabase_client.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QJsonDocument>
#include <QNetworkProxy>

using namespace accounttest;

namespace {

SupabaseClientOptions quietClient()
{
    SupabaseClientOptions options;
    options.persistSession = false;
    options.autoRefreshToken = false;
    return options;
}

// A POST to the backend with the anonymous key (and a user's token, when given).
QJsonObject post(const QString &url, const QJsonObject &body, int *status, const QString &bearer = QString())
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", fakes::LocalBackend::defaultAnonKey().toUtf8());
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply *reply = manager.post(request, QJsonDocument(body).toJson());
    testenv::waitUntil([reply] { return reply->isFinished(); }, 5000);
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return answer;
}

} // namespace

TEST_F(AccountTest, TheLocalBackendKeepsItsSessionsAcrossRunsAndRevokesThemOnDemand)
{
    const QString state = testenv::testRoot() + QStringLiteral("/backend-state.json");
    QFile::remove(state);
    std::optional<SupabaseSession> held;
    QString id;
    {
        fakes::LocalBackend first;
        ASSERT_TRUE(first.setStateFile(state));
        id = first.ensureUser(QStringLiteral("demo@example.test"), QStringLiteral("demo-pass"));
        ASSERT_TRUE(first.listen());
        SupabaseClient client(first.baseUrl(), fakes::LocalBackend::defaultAnonKey(), quietClient(), nullptr);
        testenv::await(client.signInWithPassword(QStringLiteral("demo@example.test"), QStringLiteral("demo-pass")));
        held = client.currentSession();
    }
    ASSERT_TRUE(held);
    EXPECT_EQ(QFile::permissions(state) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // The next run: the same user (its password as it was), the session still open.
    fakes::LocalBackend next;
    ASSERT_TRUE(next.setStateFile(state));
    EXPECT_EQ(next.ensureUser(QStringLiteral("demo@example.test"), QStringLiteral("other")), id);
    EXPECT_EQ(next.user(QStringLiteral("demo@example.test"))->password, QStringLiteral("demo-pass"));
    EXPECT_EQ(next.openSessionCount(), 1);
    ASSERT_TRUE(next.listen());
    // Its access token is still taken by a procedure, and its refresh token by a refresh.
    const QString rpc = next.baseUrl() + QStringLiteral("/rest/v1/rpc/user_can_useapi");
    const QJsonObject params{{"p_user_id", id}, {"p_device_id", "d"}, {"p_fromwhere", 0}};
    int status = 0;
    post(rpc, params, &status, held->accessToken);
    EXPECT_EQ(status, 200);
    const QString refreshUrl = next.baseUrl() + QStringLiteral("/auth/v1/token?grant_type=refresh_token");
    const QJsonObject renewed = post(refreshUrl, QJsonObject{{"refresh_token", held->refreshToken}}, &status);
    EXPECT_EQ(status, 200);
    const QString access = renewed.value("access_token").toString();
    const QString refresh = renewed.value("refresh_token").toString();
    EXPECT_NE(refresh, held->refreshToken);
    // A refresh token is used once.
    post(refreshUrl, QJsonObject{{"refresh_token", held->refreshToken}}, &status);
    EXPECT_EQ(status, 400);

    // Revoked on demand: the access token and the refresh token are refused.
    const QJsonObject revoked = post(next.baseUrl() + QStringLiteral("/local/revoke-sessions"),
                                     QJsonObject{{"email", "demo@example.test"}}, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(revoked.value("revoked").toInt(), 1);
    post(rpc, params, &status, access);
    EXPECT_EQ(status, 401);
    post(refreshUrl, QJsonObject{{"refresh_token", refresh}}, &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(next.openSessionCount(), 0);
    post(next.baseUrl() + QStringLiteral("/local/revoke-sessions"), QJsonObject{{"email", "nobody@example.test"}}, &status);
    EXPECT_EQ(status, 404);

    // And the revocation is kept for the run after.
    fakes::LocalBackend after;
    ASSERT_TRUE(after.setStateFile(state));
    EXPECT_EQ(after.openSessionCount(), 0);
    EXPECT_TRUE(after.user(QStringLiteral("demo@example.test")));
}
