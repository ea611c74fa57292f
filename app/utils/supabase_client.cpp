#include "utils/supabase_client.h"

#include "engine/instance_reset.h"
#include "engine/outside_json.h"

#include <utility>

#include "utils/appsetting.h"
#include "utils/ip_util.h"
#include "utils/log_categories.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <limits>
#include <optional>

namespace {

SupabaseClient *g_shared = nullptr;

// A network failure of the automatic refresh is tried again after this long.
constexpr int kRefreshRetryMs = 10000;
// Automatic refreshes come at least this far apart, whatever expiry a reply gives
// (each one rewrites the preference store).
constexpr qint64 kMinRefreshGapMs = 10000;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Any JSON text, scalars included; null for an empty or unreadable body.
QJsonValue parseJson(const QByteArray &body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue::Null;
    // The brackets added around the body are not a level of the reply's; a
    // reply nested past the limit is as unreadable as a malformed one.
    const QJsonDocument doc = engine::parseOutsideJsonDocument("[" + body + "]", nullptr, engine::kOutsideJsonDepth + 1);
    if (!doc.isArray() || doc.array().size() != 1)
        return QJsonValue::Undefined;
    return doc.array().at(0);
}

QString firstText(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty())
            return v.toString();
    }
    return {};
}

[[noreturn]] void throwTransportFailure(const HttpFetchResult &reply, int timeoutMs)
{
    if (reply.timedOut)
        throw BackendTimeoutError(reply.error, timeoutMs);
    if (reply.cancelled)
        throw BackendNetworkError(QStringLiteral("The request was cancelled"));
    throw BackendNetworkError(reply.error.isEmpty() ? QStringLiteral("No HTTP reply") : reply.error);
}

int boundOf(int timeoutMs) { return timeoutMs > 0 ? timeoutMs : SupabaseTransport::callBoundMs(); }

// The account service itself refused the session: its own JSON answer names a
// refresh token or a session it no longer takes. Whatever else answers a refresh
// (a proxy's 407, a captive portal's or a CDN's page, an empty body, the
// service's own trouble, a time-out) refuses nothing: the session stays, and its
// refresh is tried again later.
bool refusesSession(const AuthError &error)
{
    if (error.statusCode() < 400 || error.statusCode() >= 500)
        return false;
    static const QStringList refusals{QStringLiteral("refresh_token_not_found"), QStringLiteral("refresh_token_already_used"),
                                      QStringLiteral("session_not_found"), QStringLiteral("session_expired")};
    if (refusals.contains(error.errorCode()))
        return true;
    // The service's older shape: {"error": "invalid_grant", "error_description": "Invalid Refresh Token: ..."}.
    return error.errorCode() == QLatin1String("invalid_grant")
        && error.message().contains(QLatin1String("refresh token"), Qt::CaseInsensitive);
}

AuthResponse responseFrom(const QJsonValue &body)
{
    AuthResponse out;
    const QJsonObject object = body.toObject();
    if (object.contains(QStringLiteral("access_token"))) {
        out.session = SupabaseSession::fromJson(object, nowMs());
        out.user = SupabaseUser::fromJson(object.value(QStringLiteral("user")).toObject());
    } else {
        // A registration that waits for the confirmation mail answers the bare user.
        out.user = SupabaseUser::fromJson(object);
    }
    return out;
}

} // namespace

SupabaseClient::SupabaseClient(QString url, QString anonKey, SupabaseClientOptions options,
                               std::shared_ptr<SupabaseTransport> transport, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_options(options), m_transport(std::move(transport))
{
    while (m_url.endsWith(QLatin1Char('/')))
        m_url.chop(1);
    if (!m_transport)
        m_transport = std::make_shared<SupabaseTransport>(anonKey);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { autoRefresh(); });
}

SupabaseClient::~SupabaseClient()
{
    if (g_shared == this)
        g_shared = nullptr;
}

SupabaseClient *SupabaseClient::initialize(QString url, QString anonKey, SupabaseClientOptions options,
                                           std::shared_ptr<SupabaseTransport> transport)
{
    if (g_shared)
        return g_shared;
    g_shared = new SupabaseClient(std::move(url), std::move(anonKey), options, std::move(transport));
    // Dropped with the other process-wide instances, so a fresh start gets the current address.
    engine::registerInstanceReset([] { delete std::exchange(g_shared, nullptr); });
    if (options.persistSession)
        g_shared->restoreStoredSession();
    return g_shared;
}

SupabaseClient *SupabaseClient::shared() { return g_shared; }

QString SupabaseClient::anonKey() const { return m_transport->anonKey(); }

QString SupabaseClient::storageKey() const
{
    const QString host = QUrl(m_url).host();
    return QStringLiteral("sb-") + host.section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

std::optional<SupabaseUser> SupabaseClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

void SupabaseClient::restoreStoredSession()
{
    const QString key = storageKey();
    if (!AppSetting::isConfigExist(key))
        return;
    const QJsonDocument doc = engine::parseOutsideJsonDocument(AppSetting::getUserEncStringConfig(key).toUtf8());
    auto session = SupabaseSession::fromStored(doc.object(), nowMs());
    if (!session) {
        qCWarning(lcAccount).noquote() << "The stored session cannot be read; it is dropped";
        AppSetting::removeUserConfig(key);
        return;
    }
    m_session = std::move(session);
    Q_EMIT authStateChanged(QStringLiteral("INITIAL_SESSION"));
    scheduleRefresh();
}

void SupabaseClient::setSession(std::optional<SupabaseSession> session, const QString &event)
{
    m_session = std::move(session);
    if (m_options.persistSession) {
        if (m_session)
            AppSetting::setUserEncStringConfig(storageKey(),
                                               QString::fromUtf8(QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact)));
        else
            AppSetting::removeUserConfig(storageKey());
    }
    scheduleRefresh();
    Q_EMIT authStateChanged(event);
}

void SupabaseClient::scheduleRefresh()
{
    m_refreshTimer.stop();
    if (!m_options.autoRefreshToken || !m_session)
        return;
    qint64 delay = m_session->refreshDueMs() - nowMs();
    if (m_lastRefresh.isValid())
        delay = std::max(delay, kMinRefreshGapMs - m_lastRefresh.elapsed());
    m_refreshTimer.start(int(std::clamp<qint64>(delay, 0, std::numeric_limits<int>::max())));
}

QCoro::Task<> SupabaseClient::autoRefresh()
{
    QPointer<SupabaseClient> self(this);
    try {
        co_await refreshSession();
    } catch (const AuthError &error) {
        qCWarning(lcAccount).noquote() << "The session could not be refreshed: " + error.textForm();
        // Not the service's refusal (its own trouble, or whatever answers in front of it): the session stays, and is tried again.
        if (self && self->m_session)
            self->m_refreshTimer.start(kRefreshRetryMs);
    } catch (const BackendError &error) {
        qCWarning(lcAccount).noquote() << "Token refresh failed, trying again: " + error.textForm();
        if (self && self->m_session)
            self->m_refreshTimer.start(kRefreshRetryMs);
    }
}

HttpFetchRequest SupabaseClient::request(const QString &path, const QByteArray &method, const QJsonObject &body,
                                         bool withUserToken) const
{
    HttpFetchRequest out;
    out.url = QUrl(m_url + path);
    out.method = method;
    out.connectTimeoutMs = SupabaseTransport::kConnectTimeoutMs;
    out.receiveTimeoutMs = 0;
    out.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    out.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (withUserToken && m_session)
        out.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + m_session->accessToken.toUtf8()));
    if (method != "GET")
        out.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return out;
}

QCoro::Task<QJsonValue> SupabaseClient::authCall(std::shared_ptr<SupabaseTransport> transport,
                                                 HttpFetchRequest request, int timeoutMs)
{
    const HttpFetchResult reply = co_await SupabaseTransport::send(transport, std::move(request), timeoutMs);
    if (reply.status == 0)
        throwTransportFailure(reply, timeoutMs);
    const QJsonValue body = parseJson(reply.body);
    if (reply.status >= 400) {
        const QJsonObject object = body.toObject();
        QString message = firstText(object, {"msg", "message", "error_description", "error"});
        if (message.isEmpty())
            message = QStringLiteral("Authentication request failed with status %1").arg(reply.status);
        throw AuthError(message, reply.status, firstText(object, {"error_code", "error"}));
    }
    if (body.isUndefined())
        throw AuthError(QStringLiteral("The backend answered something that is not JSON"), reply.status);
    co_return body;
}

QCoro::Task<> SupabaseClient::ensureFreshSession(int timeoutMs)
{
    if (!m_session || nowMs() < m_session->refreshDueMs())
        co_return;
    // Refreshed a moment ago: the token at hand is as fresh as the backend gives.
    if (m_lastRefresh.isValid() && m_lastRefresh.elapsed() < kMinRefreshGapMs)
        co_return;
    QPointer<SupabaseClient> self(this);
    try {
        co_await refreshSession(timeoutMs);
    } catch (const BackendError &error) {
        // The call goes on with the token at hand; the backend says whether it still counts.
        qCWarning(lcAccount).noquote() << "Token refresh before a call failed: " + error.textForm();
    }
    // The call was for the user, whose session the backend has just ended.
    if (self && !self->m_session)
        throw AuthError(QStringLiteral("The session has ended"), 401, QStringLiteral("session_not_found"));
}

QCoro::Task<bool> SupabaseClient::renewRefusedToken(QString refusedToken, int timeoutMs)
{
    QPointer<SupabaseClient> self(this);
    if (!m_session)
        co_return false;
    if (m_session->accessToken != refusedToken)
        co_return true;
    try {
        co_await refreshSession(timeoutMs);
    } catch (const BackendError &error) {
        qCWarning(lcAccount).noquote() << "The backend refused the access token, and the refresh failed: "
                + error.textForm();
    }
    co_return self && self->m_session && self->m_session->accessToken != refusedToken;
}

QCoro::Task<AuthResponse> SupabaseClient::signUp(QString email, QString password, QString emailRedirectTo)
{
    QPointer<SupabaseClient> self(this);
    HttpFetchRequest req = request(QStringLiteral("/auth/v1/signup"), "POST",
                                   QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
                                   false);
    if (!emailRedirectTo.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("redirect_to"), QString::fromUtf8(QUrl::toPercentEncoding(emailRedirectTo)));
        req.url.setQuery(query);
    }
    const QJsonValue body = co_await authCall(m_transport, std::move(req), boundOf(0));
    AuthResponse out = responseFrom(body);
    if (self && out.session)
        self->setSession(out.session, QStringLiteral("SIGNED_IN"));
    co_return out;
}

QCoro::Task<AuthResponse> SupabaseClient::signInWithPassword(QString email, QString password, int timeoutMs,
                                                             IpLookupCancelToken *cancel)
{
    QPointer<SupabaseClient> self(this);
    HttpFetchRequest req = request(QStringLiteral("/auth/v1/token?grant_type=password"), "POST",
                                   QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
                                   false);
    req.cancelToken = cancel;
    const QJsonValue body = co_await authCall(m_transport, std::move(req), boundOf(timeoutMs));
    // A reply without a session or user is the caller's to judge; it signs nobody in.
    AuthResponse out = responseFrom(body);
    if (self && out.session)
        self->setSession(out.session, QStringLiteral("SIGNED_IN"));
    co_return out;
}

QCoro::Task<SupabaseSession> SupabaseClient::refreshSession(int timeoutMs)
{
    QPointer<SupabaseClient> self(this);
    if (m_refreshing) {
        co_await qCoro(this, &SupabaseClient::refreshFinished);
        if (!self || !self->m_session)
            throw AuthError(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_not_found"));
        co_return *self->m_session;
    }
    if (!m_session)
        throw AuthError(QStringLiteral("Auth session missing!"), 400, QStringLiteral("session_not_found"));
    const QString refreshToken = m_session->refreshToken;
    m_refreshing = true;
    m_lastRefresh.start();
    HttpFetchRequest req = request(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), "POST",
                                   QJsonObject{{QStringLiteral("refresh_token"), refreshToken}}, false);
    try {
        const QJsonValue body = co_await authCall(m_transport, std::move(req), boundOf(timeoutMs));
        if (!self)
            throw BackendNetworkError(QStringLiteral("The backend client was closed"));
        auto session = SupabaseSession::fromJson(body.toObject(), nowMs());
        if (!session)
            throw AuthError(QStringLiteral("The refresh answer holds no session"), 500);
        self->m_refreshing = false;
        // A sign-out or another sign-in while the refresh ran wins over its answer.
        if (self->m_session && self->m_session->refreshToken == refreshToken)
            self->setSession(session, QStringLiteral("TOKEN_REFRESHED"));
        Q_EMIT self->refreshFinished();
        co_return *session;
    } catch (const AuthError &error) {
        if (self) {
            self->m_refreshing = false;
            const bool refused = refusesSession(error) && self->m_session
                && self->m_session->refreshToken == refreshToken;
            if (refused)
                self->setSession(std::nullopt, QStringLiteral("SIGNED_OUT"));
            Q_EMIT self->refreshFinished();
            if (refused && self)
                Q_EMIT self->sessionRefused(error.textForm());
        }
        throw;
    } catch (const BackendError &) {
        if (self) {
            self->m_refreshing = false;
            Q_EMIT self->refreshFinished();
        }
        throw;
    }
}

void SupabaseClient::forgetSession()
{
    if (m_session)
        setSession(std::nullopt, QStringLiteral("SIGNED_OUT"));
}

QCoro::Task<> SupabaseClient::signOut()
{
    if (!m_session)
        co_return;
    HttpFetchRequest req = request(QStringLiteral("/auth/v1/logout"), "POST", QJsonObject(), true);
    setSession(std::nullopt, QStringLiteral("SIGNED_OUT"));
    co_await authCall(m_transport, std::move(req), boundOf(0));
}

QCoro::Task<> SupabaseClient::resetPasswordForEmail(QString email, QString redirectTo)
{
    HttpFetchRequest req = request(QStringLiteral("/auth/v1/recover"), "POST",
                                   QJsonObject{{QStringLiteral("email"), email}}, false);
    if (!redirectTo.isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("redirect_to"), QString::fromUtf8(QUrl::toPercentEncoding(redirectTo)));
        req.url.setQuery(query);
    }
    co_await authCall(m_transport, std::move(req), boundOf(0));
}

QCoro::Task<SupabaseUser> SupabaseClient::updateUser(QJsonObject attributes, int timeoutMs, IpLookupCancelToken *cancel)
{
    QPointer<SupabaseClient> self(this);
    QPointer<IpLookupCancelToken> cancelled(cancel);
    const QDeadlineTimer deadline(boundOf(timeoutMs));
    co_await ensureFreshSession(SupabaseTransport::msLeft(deadline));
    if (!self || !self->m_session)
        throw AuthError(QStringLiteral("Auth session missing!"), 401, QStringLiteral("session_not_found"));
    QString accessToken = self->m_session->accessToken;
    std::optional<QJsonValue> body;
    std::exception_ptr refusal;
    // Once more after a refused token, with the session refreshed.
    for (int attempt = 0; attempt < 2 && !body; ++attempt) {
        HttpFetchRequest req = self->request(QStringLiteral("/auth/v1/user"), "PUT", attributes, true);
        req.cancelToken = cancelled;
        try {
            body = co_await authCall(self->m_transport, std::move(req), SupabaseTransport::msLeft(deadline));
        } catch (const AuthError &error) {
            if (error.statusCode() != 401 || attempt > 0)
                throw;
            refusal = std::current_exception();
        }
        if (body)
            break;
        bool renewed = false;
        if (self)
            renewed = co_await self->renewRefusedToken(accessToken, SupabaseTransport::msLeft(deadline));
        if (!renewed || !self)
            std::rethrow_exception(refusal);
        accessToken = self->m_session->accessToken;
    }
    const auto user = SupabaseUser::fromJson(body->toObject());
    if (!user)
        throw AuthError(QStringLiteral("The answer holds no user"), 500);
    if (self && self->m_session && self->m_session->accessToken == accessToken) {
        SupabaseSession session = *self->m_session;
        session.user = *user;
        self->setSession(session, QStringLiteral("USER_UPDATED"));
    }
    co_return *user;
}

QJsonObject SupabaseClient::firstRow(const QJsonValue &reply)
{
    if (reply.isArray())
        return reply.toArray().at(0).toObject();
    return reply.toObject();
}

QCoro::Task<QJsonValue> SupabaseClient::rpc(QString function, QJsonObject params, int timeoutMs)
{
    QPointer<SupabaseClient> self(this);
    const int bound = boundOf(timeoutMs);
    const QDeadlineTimer deadline(bound);
    co_await ensureFreshSession(SupabaseTransport::msLeft(deadline));
    if (!self)
        throw BackendNetworkError(QStringLiteral("The backend client was closed"));
    const QString path = QStringLiteral("/rest/v1/rpc/") + QString::fromUtf8(QUrl::toPercentEncoding(function));
    QString userToken = self->m_session ? self->m_session->accessToken : QString();
    HttpFetchResult reply = co_await SupabaseTransport::send(self->m_transport, self->request(path, "POST", params, true),
                                                             SupabaseTransport::msLeft(deadline));
    // A user's token the backend no longer takes: refreshed once, and the call goes again.
    if (reply.status == 401 && !userToken.isEmpty() && self) {
        const bool renewed = co_await self->renewRefusedToken(userToken, SupabaseTransport::msLeft(deadline));
        if (renewed && self)
            reply = co_await SupabaseTransport::send(self->m_transport, self->request(path, "POST", params, true),
                                                     SupabaseTransport::msLeft(deadline));
    }
    if (reply.status == 0)
        throwTransportFailure(reply, bound);
    const QJsonValue body = parseJson(reply.body);
    if (reply.status >= 400) {
        const QJsonObject object = body.toObject();
        QString message = firstText(object, {"message", "msg", "error"});
        if (message.isEmpty())
            message = QStringLiteral("Remote procedure %1 failed with status %2").arg(function).arg(reply.status);
        throw RpcError(message, reply.status, firstText(object, {"code"}), firstText(object, {"details"}),
                       firstText(object, {"hint"}));
    }
    if (body.isUndefined())
        throw RpcError(QStringLiteral("The answer of %1 is not JSON").arg(function), reply.status, QString(), QString(),
                       QString());
    co_return body;
}
