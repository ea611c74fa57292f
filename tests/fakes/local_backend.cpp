#include "fakes/local_backend.h"

#include "engine/outside_json.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace fakes {

namespace {

using engine::HttpRequest;
using engine::HttpResponse;

// The parameters of each procedure, as the app sends them.
const QHash<QString, QStringList> &procedureParameters()
{
    static const QHash<QString, QStringList> table{
        {QStringLiteral("check_user_status"), {QStringLiteral("p_user_email")}},
        {QStringLiteral("check_email_exists"), {QStringLiteral("p_email")}},
        {QStringLiteral("user_can_useapi"), {QStringLiteral("p_user_id"), QStringLiteral("p_device_id"), QStringLiteral("p_fromwhere")}},
        {QStringLiteral("record_device_access"),
         {QStringLiteral("p_device_id"), QStringLiteral("p_token"), QStringLiteral("p_first_access_ip"),
          QStringLiteral("p_last_access_ip"), QStringLiteral("p_app_version"), QStringLiteral("p_platform"),
          QStringLiteral("p_is_virtual"), QStringLiteral("p_is_emulator")}},
        {QStringLiteral("record_user_device_login"),
         {QStringLiteral("p_device_id"), QStringLiteral("p_user_id"), QStringLiteral("p_login_ip"), QStringLiteral("p_token")}},
        {QStringLiteral("log_user_events"), {QStringLiteral("events")}},
        {QStringLiteral("referral_get_or_create_code"), {QStringLiteral("p_userid")}},
    };
    return table;
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomText(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]));
    return out;
}

QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

HttpResponse json(const QJsonValue &value, int status = 200)
{
    if (value.isObject())
        return HttpResponse::json(QJsonDocument(value.toObject()), status);
    if (value.isArray())
        return HttpResponse::json(QJsonDocument(value.toArray()), status);
    // Scalars: wrap and cut the brackets off.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return HttpResponse::json(text.mid(1, text.size() - 2), status);
}

// The authentication API's error shape.
HttpResponse authError(int status, const QString &code, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("code"), status},
                            {QStringLiteral("error_code"), code},
                            {QStringLiteral("msg"), message}},
                status);
}

// The remote-procedure API's error shape.
HttpResponse rpcError(int status, const QString &code, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("code"), code},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("details"), QJsonValue::Null},
                            {QStringLiteral("hint"), QJsonValue::Null}},
                status);
}

bool validEmail(const QString &email)
{
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return re.match(email).hasMatch();
}

QByteArray bearerOf(const HttpRequest &request)
{
    const QByteArray header = request.header("Authorization");
    return header.startsWith("Bearer ") ? header.mid(7).trimmed() : QByteArray();
}

} // namespace

LocalBackend::LocalBackend(QObject *parent)
    : QObject(parent), m_anonKey(defaultAnonKey()),
      m_secret(QCryptographicHash::hash(randomText(32).toUtf8(), QCryptographicHash::Sha256))
{
    m_server.setFallback([this](HttpRequest request) -> QCoro::Task<HttpResponse> { return handle(std::move(request)); });
}

LocalBackend::~LocalBackend() = default;

QString LocalBackend::defaultAnonKey()
{
    return QStringLiteral(
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJxdW9ydml4IiwicmVmIjoicXh4eHh4eHh4Iiwicm9sZSI6ImFub24iLCJpYXQiOjE3"
        "MzU2ODk2MDAsImV4cCI6MjA1MTIyMjQwMH0.GdDzBzxL4A3Li4M4Id2-MzuPIHkj69mdeg7NVIUAd60");
}

bool LocalBackend::listen(quint16 port, const QHostAddress &address) { return m_server.listen(address, port); }
void LocalBackend::close() { m_server.close(); }
quint16 LocalBackend::port() const { return m_server.port(); }
QString LocalBackend::baseUrl() const { return m_server.baseUrl(); }

QString LocalBackend::addUser(const QString &email, const QString &password, bool active, bool confirmed)
{
    User user;
    user.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    user.email = email;
    user.password = password;
    user.active = active;
    user.confirmed = confirmed;
    m_users.append(user);
    saveState();
    return user.id;
}

QString LocalBackend::ensureUser(const QString &email, const QString &password)
{
    if (const User *known = userByEmail(email))
        return known->id;
    return addUser(email, password);
}

bool LocalBackend::setStateFile(const QString &path)
{
    m_stateFile = path;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject state = engine::parseOutsideJsonDocument(file.readAll()).object();
    const QByteArray secret = QByteArray::fromBase64(state.value(QStringLiteral("secret")).toString().toLatin1());
    if (secret.size() < 32)
        return false;
    m_secret = secret;
    m_users.clear();
    m_sessions.clear();
    for (const QJsonValue &v : state.value(QStringLiteral("users")).toArray()) {
        const QJsonObject u = v.toObject();
        m_users.append({u.value(QStringLiteral("id")).toString(), u.value(QStringLiteral("email")).toString(),
                        u.value(QStringLiteral("password")).toString(), u.value(QStringLiteral("confirmed")).toBool(),
                        u.value(QStringLiteral("active")).toBool()});
    }
    for (const QJsonValue &v : state.value(QStringLiteral("sessions")).toArray()) {
        const QJsonObject o = v.toObject();
        m_sessions.append({o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("userId")).toString(),
                           o.value(QStringLiteral("refreshToken")).toString(), false});
    }
    return true;
}

void LocalBackend::saveState() const
{
    if (m_stateFile.isEmpty())
        return;
    QJsonArray users;
    for (const User &u : m_users)
        users.append(QJsonObject{{QStringLiteral("id"), u.id},
                                 {QStringLiteral("email"), u.email},
                                 {QStringLiteral("password"), u.password},
                                 {QStringLiteral("confirmed"), u.confirmed},
                                 {QStringLiteral("active"), u.active}});
    QJsonArray sessions;
    for (const Session &session : m_sessions)
        if (!session.revoked)
            sessions.append(QJsonObject{{QStringLiteral("id"), session.id},
                                        {QStringLiteral("userId"), session.userId},
                                        {QStringLiteral("refreshToken"), session.refreshToken}});
    const QJsonObject state{{QStringLiteral("secret"), QString::fromLatin1(m_secret.toBase64())},
                            {QStringLiteral("users"), users},
                            {QStringLiteral("sessions"), sessions}};
    QSaveFile file(m_stateFile);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(state).toJson()) < 0 || !file.commit())
        qWarning().noquote() << "quorvix-local-backend: cannot write " + m_stateFile;
}

void LocalBackend::setUserActive(const QString &email, bool active)
{
    if (User *u = userByEmail(email))
        u->active = active;
}

void LocalBackend::confirmUser(const QString &email)
{
    if (User *u = userByEmail(email))
        u->confirmed = true;
}

std::optional<LocalBackend::User> LocalBackend::user(const QString &email) const
{
    for (const User &u : m_users)
        if (u.email.compare(email, Qt::CaseInsensitive) == 0)
            return u;
    return std::nullopt;
}

LocalBackend::User *LocalBackend::userByEmail(const QString &email)
{
    for (User &u : m_users)
        if (u.email.compare(email, Qt::CaseInsensitive) == 0)
            return &u;
    return nullptr;
}

LocalBackend::User *LocalBackend::userById(const QString &id)
{
    for (User &u : m_users)
        if (u.id == id)
            return &u;
    return nullptr;
}

void LocalBackend::setProcedureReply(const QString &name, int status, const QJsonValue &body, int delayMs)
{
    Override o;
    o.status = status;
    o.body = body;
    o.delayMs = delayMs;
    o.replaces = true;
    m_overrides[name] = o;
}

void LocalBackend::setRawReply(const QString &name, int status, const QByteArray &body, const QByteArray &contentType)
{
    Override o;
    o.status = status;
    o.replaces = true;
    o.raw = body;
    o.contentType = contentType;
    m_overrides[name] = o;
}

HttpResponse LocalBackend::replacement(const Override &o)
{
    if (!o.raw)
        return json(o.body, o.status);
    if (o.raw->isEmpty())
        return HttpResponse::empty(o.status);
    return HttpResponse::bytes(*o.raw, o.contentType, o.status);
}

void LocalBackend::clearProcedureReply(const QString &name) { m_overrides.remove(name); }

void LocalBackend::setProcedureDelay(const QString &name, int delayMs)
{
    Override &o = m_overrides[name];
    o.delayMs = delayMs;
}

QList<LocalBackend::Call> LocalBackend::calls(const QString &name) const
{
    QList<Call> out;
    for (const Call &c : m_calls)
        if (c.name == name)
            out.append(c);
    return out;
}

QString LocalBackend::sessionTokenFor(const QString &userId, const QString &deviceId)
{
    return QString::fromLatin1(QCryptographicHash::hash(("session:" + userId + "|" + deviceId).toUtf8(), QCryptographicHash::Md5).toHex());
}

QString LocalBackend::iosTokenFor(const QString &userId, const QString &deviceId)
{
    return QStringLiteral("ios-") + QString::fromLatin1(QCryptographicHash::hash(("ios:" + userId + "|" + deviceId).toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

int LocalBackend::openSessionCount() const
{
    int n = 0;
    for (const Session &s : m_sessions)
        n += s.revoked ? 0 : 1;
    return n;
}

int LocalBackend::revokeSessions(const QString &email)
{
    const User *u = userByEmail(email);
    int n = 0;
    for (Session &s : m_sessions) {
        if (u && s.userId == u->id && !s.revoked) {
            s.revoked = true;
            ++n;
        }
    }
    saveState();
    return n;
}

LocalBackend::Session *LocalBackend::openSession(const QString &id)
{
    for (Session &s : m_sessions)
        if (s.id == id && !s.revoked)
            return &s;
    return nullptr;
}

QJsonObject LocalBackend::userJson(const User &user) const
{
    return QJsonObject{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("email_confirmed_at"), user.confirmed ? QJsonValue(isoNow()) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("app_metadata"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}}},
        {QStringLiteral("user_metadata"), QJsonObject()},
    };
}

QString LocalBackend::signToken(const QJsonObject &payload) const
{
    const QByteArray head = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray body = base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray signature = QMessageAuthenticationCode::hash(head + "." + body, m_secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(head + "." + body + "." + base64Url(signature));
}

std::optional<QJsonObject> LocalBackend::verifyToken(const QByteArray &token, QString *error) const
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        *error = QStringLiteral("JWT is malformed");
        return std::nullopt;
    }
    const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(parts[0] + "." + parts[1], m_secret, QCryptographicHash::Sha256));
    if (expected != parts[2]) {
        *error = QStringLiteral("JWT signature is invalid");
        return std::nullopt;
    }
    const QJsonObject claims = engine::parseOutsideJsonDocument(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    const qint64 expiresMs = claims.contains(QStringLiteral("exp_ms")) ? claims.value(QStringLiteral("exp_ms")).toInteger()
                                                                       : claims.value(QStringLiteral("exp")).toInteger() * 1000;
    if (expiresMs <= nowMs()) {
        *error = QStringLiteral("JWT expired");
        return std::nullopt;
    }
    if (claims.value(QStringLiteral("jti")).toString().section(QLatin1Char('-'), 0, 0).toLongLong() <= m_tokensRefusedUpTo) {
        *error = QStringLiteral("JWT expired");
        return std::nullopt;
    }
    if (!const_cast<LocalBackend *>(this)->openSession(claims.value(QStringLiteral("session_id")).toString())) {
        *error = QStringLiteral("Session from session_id claim in JWT does not exist");
        return std::nullopt;
    }
    return claims;
}

QJsonObject LocalBackend::newSession(const User &user)
{
    Session session;
    session.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    session.userId = user.id;
    m_sessions.append(session);
    return sessionTokens(m_sessions.last(), user);
}

QJsonObject LocalBackend::sessionTokens(Session &session, const User &user)
{
    // Refresh tokens are used once: each answer replaces the session's.
    session.refreshToken = randomText(22);
    saveState();
    const qint64 issuedMs = nowMs();
    const qint64 now = issuedMs / 1000;
    // Two answers within one second still give two access tokens; a token lasts its
    // lifetime to the millisecond ("exp" counts whole seconds, so a token given late
    // in a second would be a second short).
    const QString access = signToken(QJsonObject{
        {QStringLiteral("jti"), QStringLiteral("%1-%2").arg(++m_tokensIssued).arg(randomText(8))},
        {QStringLiteral("sub"), user.id},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("session_id"), session.id},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), now + m_lifetime},
        {QStringLiteral("exp_ms"), issuedMs + qint64(m_lifetime) * 1000},
    });
    return QJsonObject{
        {QStringLiteral("access_token"), access},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), m_lifetime},
        {QStringLiteral("expires_at"), now + m_clockOffset + m_lifetime},
        {QStringLiteral("refresh_token"), session.refreshToken},
        {QStringLiteral("user"), userJson(user)},
    };
}

QCoro::Task<HttpResponse> LocalBackend::handle(HttpRequest request)
{
    QPointer<LocalBackend> self(this);
    const qint64 arrivedMs = nowMs();
    // A procedure's delay, or an auth route's ("token:password", "user").
    QString delayed;
    if (request.path.startsWith(QLatin1String("/rest/v1/rpc/")))
        delayed = request.path.mid(13);
    else if (request.path.startsWith(QLatin1String("/auth/v1/"))) {
        delayed = request.path.mid(9);
        const QString grant = request.queryParameter(QStringLiteral("grant_type"));
        if (!grant.isEmpty())
            delayed += QLatin1Char(':') + grant;
    }
    if (!delayed.isEmpty()) {
        const Override o = m_overrides.value(delayed);
        if (o.delayMs > 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(o.delayMs));
            if (!self)
                co_return HttpResponse::empty(503);
        }
    }
    co_return self->respond(request, arrivedMs);
}

HttpResponse LocalBackend::respond(const HttpRequest &request, qint64 arrivedMs)
{
    Call call;
    call.method = request.method;
    call.path = request.path;
    call.params = engine::parseOutsideJsonDocument(request.body).object();
    call.apiKey = request.header("apikey");
    call.bearer = bearerOf(request);
    call.atMs = arrivedMs >= 0 ? arrivedMs : nowMs();
    if (request.path.startsWith(QLatin1String("/rest/v1/rpc/")))
        call.name = request.path.mid(13);
    HttpResponse response = dispatch(request, call);
    call.status = response.status;
    m_calls.append(call);
    Q_EMIT called(call.name);
    return response;
}

HttpResponse LocalBackend::dispatch(const HttpRequest &request, Call &call)
{
    if (request.path == QLatin1String("/api/check") || request.path == QLatin1String("/auth/v1/health")) {
        call.name = QStringLiteral("check");
        return json(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    }
    if (request.path == QLatin1String("/kestro/cfgmac.json")) {
        call.name = QStringLiteral("config");
        return m_configDocument.isEmpty() ? HttpResponse::empty(404) : HttpResponse::json(m_configDocument);
    }
    // The hosted service's revocation, on demand for a local run.
    if (request.path == QLatin1String("/local/revoke-sessions") && request.method == QLatin1String("POST")) {
        call.name = QStringLiteral("revoke");
        const QString email = call.params.value(QStringLiteral("email")).toString();
        if (!user(email))
            return json(QJsonObject{{QStringLiteral("message"), QStringLiteral("No such user")}}, 404);
        return json(QJsonObject{{QStringLiteral("revoked"), revokeSessions(email)}});
    }
    const bool api = request.path.startsWith(QLatin1String("/auth/v1/")) || request.path.startsWith(QLatin1String("/rest/v1/"));
    if (!api && m_otherRoutes) {
        call.name = QStringLiteral("service");
        if (std::optional<HttpResponse> answer = m_otherRoutes(request))
            return *answer;
    }
    if (!api)
        return HttpResponse::empty(404);
    if (call.apiKey != m_anonKey.toUtf8())
        return json(QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")}}, 401);
    if (request.path.startsWith(QLatin1String("/auth/v1/")))
        return auth(request, call);

    if (request.method != QLatin1String("POST") || call.name.isEmpty())
        return rpcError(404, QStringLiteral("PGRST202"), QStringLiteral("Could not find the function"));
    QString userId;
    if (call.bearer != m_anonKey.toUtf8()) {
        QString error;
        const auto claims = verifyToken(call.bearer, &error);
        if (!claims)
            return rpcError(401, QStringLiteral("PGRST301"), error);
        userId = claims->value(QStringLiteral("sub")).toString();
    }
    const Override o = m_overrides.value(call.name);
    if (o.replaces)
        return replacement(o);
    return procedure(call.name, call.params, userId);
}

HttpResponse LocalBackend::procedure(const QString &name, const QJsonObject &params, const QString &userId)
{
    const auto it = procedureParameters().find(name);
    if (it == procedureParameters().end())
        return rpcError(404, QStringLiteral("PGRST202"),
                        QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name));
    for (const QString &p : *it)
        if (!params.contains(p))
            return rpcError(404, QStringLiteral("PGRST202"),
                            QStringLiteral("Could not find the function public.%1 without parameter %2").arg(name, p));
    if (params.size() != it->size())
        return rpcError(404, QStringLiteral("PGRST202"),
                        QStringLiteral("Could not find the function public.%1 with these parameters").arg(name));

    if (name == QLatin1String("check_user_status")) {
        const auto u = user(params.value(QStringLiteral("p_user_email")).toString());
        return json(QJsonObject{{QStringLiteral("is_active"), u ? u->active : true}});
    }
    if (name == QLatin1String("check_email_exists"))
        return json(QJsonObject{{QStringLiteral("exists"), user(params.value(QStringLiteral("p_email")).toString()).has_value()}});
    if (name == QLatin1String("user_can_useapi")) {
        const QString user = params.value(QStringLiteral("p_user_id")).toString();
        const QString device = params.value(QStringLiteral("p_device_id")).toString();
        if (user != QLatin1String("0") && user != userId)
            return rpcError(403, QStringLiteral("42501"), QStringLiteral("p_user_id is not the signed-in user"));
        return json(QJsonObject{{QStringLiteral("can_use"), true},
                                {QStringLiteral("session_token"), sessionTokenFor(user, device)},
                                {QStringLiteral("ios_token"), iosTokenFor(user, device)}});
    }
    if (name == QLatin1String("record_device_access"))
        return json(QJsonObject{{QStringLiteral("success"), true},
                                {QStringLiteral("device_id"), params.value(QStringLiteral("p_device_id"))}});
    if (name == QLatin1String("record_user_device_login"))
        return json(QJsonObject{{QStringLiteral("success"), true},
                                {QStringLiteral("user_id"), params.value(QStringLiteral("p_user_id"))}});
    if (name == QLatin1String("log_user_events")) {
        const QJsonValue events = params.value(QStringLiteral("events"));
        if (!events.isArray())
            return rpcError(400, QStringLiteral("22023"), QStringLiteral("events must be an array"));
        for (const QJsonValue &e : events.toArray())
            m_events.append(e);
        return json(QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("count"), events.toArray().size()}});
    }
    // referral_get_or_create_code: one stable code per user.
    const QString forUser = params.value(QStringLiteral("p_userid")).toString();
    const QString code = QString::fromLatin1(QCryptographicHash::hash(("ref:" + forUser).toUtf8(), QCryptographicHash::Md5).toHex().left(8)).toUpper();
    return json(QJsonObject{{QStringLiteral("code"), code}});
}

HttpResponse LocalBackend::auth(const HttpRequest &request, Call &call)
{
    const QString route = request.path.mid(9);
    call.name = route;
    if (route == QLatin1String("token"))
        call.grantType = request.queryParameter(QStringLiteral("grant_type"));
    const Override o = m_overrides.value(call.grantType.isEmpty() ? route : route + QLatin1Char(':') + call.grantType);
    if (o.replaces)
        return replacement(o);
    const QString email = call.params.value(QStringLiteral("email")).toString().trimmed();
    const QString password = call.params.value(QStringLiteral("password")).toString();

    if (route == QLatin1String("signup") && request.method == QLatin1String("POST")) {
        if (!validEmail(email))
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
        if (password.size() < 6)
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
        if (userByEmail(email))
            return authError(422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
        addUser(email, password, true, !m_requireConfirmation);
        const User created = *userByEmail(email);
        if (m_requireConfirmation) {
            m_mails.append({QStringLiteral("signup"), email, request.queryParameter(QStringLiteral("redirect_to"))});
            return json(userJson(created));
        }
        return json(newSession(created));
    }
    if (route == QLatin1String("token") && request.method == QLatin1String("POST")) {
        const QString grant = request.queryParameter(QStringLiteral("grant_type"));
        call.grantType = grant;
        if (grant == QLatin1String("password")) {
            User *u = userByEmail(email);
            if (!u || u->password != password)
                return authError(400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
            if (!u->confirmed)
                return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
            return json(newSession(*u));
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString token = call.params.value(QStringLiteral("refresh_token")).toString();
            for (Session &s : m_sessions) {
                if (s.revoked || s.refreshToken != token || token.isEmpty())
                    continue;
                const User *u = userById(s.userId);
                if (!u)
                    break;
                return json(sessionTokens(s, *u));
            }
            return authError(400, QStringLiteral("refresh_token_not_found"), QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        }
        return authError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type"));
    }
    if (route == QLatin1String("recover") && request.method == QLatin1String("POST")) {
        if (!validEmail(email))
            return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
        // Unknown addresses get the same answer, so the route tells nobody who has an account.
        if (userByEmail(email))
            m_mails.append({QStringLiteral("recovery"), email, request.queryParameter(QStringLiteral("redirect_to"))});
        return json(QJsonObject());
    }

    // The routes below act for the signed-in user.
    QString error;
    const auto claims = verifyToken(call.bearer, &error);
    if (!claims)
        return authError(401, QStringLiteral("bad_jwt"), QStringLiteral("invalid JWT: ") + error);
    const QString sessionId = claims->value(QStringLiteral("session_id")).toString();
    User *u = userById(claims->value(QStringLiteral("sub")).toString());
    if (!u)
        return authError(404, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));

    if (route == QLatin1String("logout") && request.method == QLatin1String("POST")) {
        for (Session &s : m_sessions)
            if (s.id == sessionId || s.userId == u->id)
                s.revoked = true;
        saveState();
        return HttpResponse::empty(204);
    }
    if (route == QLatin1String("user") && request.method == QLatin1String("GET"))
        return json(userJson(*u));
    if (route == QLatin1String("user") && request.method == QLatin1String("PUT")) {
        if (call.params.contains(QStringLiteral("email"))) {
            if (!validEmail(email))
                return authError(400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
            const User *other = userByEmail(email);
            if (other && other->id != u->id)
                return authError(422, QStringLiteral("email_exists"), QStringLiteral("A user with this email address has already been registered"));
        }
        if (call.params.contains(QStringLiteral("password")) && password.size() < 6)
            return authError(422, QStringLiteral("weak_password"), QStringLiteral("Password should be at least 6 characters."));
        if (call.params.contains(QStringLiteral("email")))
            u->email = email;
        if (call.params.contains(QStringLiteral("password")))
            u->password = password;
        saveState();
        return json(userJson(*u));
    }
    return authError(404, QStringLiteral("not_found"), QStringLiteral("Not found"));
}

} // namespace fakes
