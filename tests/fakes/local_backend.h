#pragma once
// A local account backend speaking the Supabase-compatible API over HTTP on
// loopback: e-mail and password users, sessions with access and refresh tokens
// shaped like JWTs (HS256) whose lifetime can be set, the seven procedures of
// the app, and a record of every call. As the hosted backend does, it ends a
// session on sign-out or on demand (the access tokens of an ended session are
// refused, and so is its refresh token), and it can keep its users and sessions
// in a file, so a later run takes the sessions of an earlier one. Tests use it
// in-process; the program quorvix-local-backend runs it for a local run of Quorvix.
#include "engine/http_server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace fakes {

class LocalBackend : public QObject {
    Q_OBJECT
public:
    struct Call {
        QString method;
        QString path;
        QString name;            // the procedure, or the auth route ("signup", "token", "logout"...)
        QString grantType;       // for "token"
        QJsonObject params;      // the JSON body
        QByteArray apiKey;       // the "apikey" header
        QByteArray bearer;       // the token after "Bearer "
        qint64 atMs = 0;
        int status = 0;          // what was answered
    };
    struct User {
        QString id;
        QString email;
        QString password;
        bool confirmed = true;
        bool active = true;
    };
    struct Mail {
        QString kind;            // "signup" or "recovery"
        QString email;
        QString redirectTo;
    };

    explicit LocalBackend(QObject *parent = nullptr);
    ~LocalBackend() override;

    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    void close();
    quint16 port() const;
    QString baseUrl() const;

    // The anonymous key every request must carry as "apikey" (the app's default unless set).
    static QString defaultAnonKey();
    void setAnonKey(const QString &key) { m_anonKey = key; }
    QString anonKey() const { return m_anonKey; }
    // Seconds an access token is valid (default 3600).
    void setAccessTokenLifetime(int seconds) { m_lifetime = seconds; }
    // How far the backend's clock runs from this machine's; it shows in the
    // sessions' expires_at (a dual-boot machine is often hours off).
    void setClockOffset(qint64 seconds) { m_clockOffset = seconds; }
    // When set, a sign-up answers the user only and the address must be confirmed first.
    void setRequireEmailConfirmation(bool on) { m_requireConfirmation = on; }
    // The remote configuration document served at "/kestro/cfgmac.json" (none: 404).
    void setConfigDocument(const QByteArray &json) { m_configDocument = json; }
    // Answers paths outside the backend's own API (recorded as "service" calls); what
    // it gives no answer for is 404.
    using OtherRoutes = std::function<std::optional<engine::HttpResponse>(const engine::HttpRequest &)>;
    void setOtherRoutes(OtherRoutes routes) { m_otherRoutes = std::move(routes); }

    // Users and sessions are read from this file, when it exists, and written to it
    // (mode 0600) at every change of them; false when the file cannot be read.
    bool setStateFile(const QString &path);

    // Users.
    QString addUser(const QString &email, const QString &password, bool active = true, bool confirmed = true);
    // The user of that address (kept as it is), else a new one: its id.
    QString ensureUser(const QString &email, const QString &password);
    void setUserActive(const QString &email, bool active);
    void confirmUser(const QString &email);
    std::optional<User> user(const QString &email) const;

    // Replaces what a procedure answers (status and JSON body), optionally after a delay.
    // An auth route is named as the call log names it ("token:password").
    void setProcedureReply(const QString &name, int status, const QJsonValue &body, int delayMs = 0);
    void clearProcedureReply(const QString &name);
    // Replaces it with a body that is not the backend's JSON (what a proxy, a portal
    // or a CDN in front of it answers): bytes as they are, of that content type.
    void setRawReply(const QString &name, int status, const QByteArray &body,
                     const QByteArray &contentType = "text/html; charset=utf-8");
    // Delays every answer of a procedure (or an auth route, as above) without changing it.
    void setProcedureDelay(const QString &name, int delayMs);

    // Answers one request at once, as the server does once a procedure's delay is
    // over; the call is recorded as arrived at `arrivedMs` (now when negative).
    engine::HttpResponse respond(const engine::HttpRequest &request, qint64 arrivedMs = -1);

    // Records.
    QList<Call> calls() const { return m_calls; }
    QList<Call> calls(const QString &name) const;
    void clearCalls() { m_calls.clear(); }
    QList<Mail> mails() const { return m_mails; }
    // Every event received by "log_user_events", in order.
    QJsonArray loggedEvents() const { return m_events; }
    // The session and iOS tokens "user_can_useapi" gives for a user id and device id.
    static QString sessionTokenFor(const QString &userId, const QString &deviceId);
    static QString iosTokenFor(const QString &userId, const QString &deviceId);
    // Sessions still open (not signed out nor ended).
    int openSessionCount() const;
    // Ends every open session of the user, as the hosted service revokes them: the
    // next call with one of their tokens gets 401, and their refresh is refused.
    // POST "/local/revoke-sessions" with {"email": ...} does the same ({"revoked": n}).
    int revokeSessions(const QString &email);
    // Refuses every access token given so far, as after a change of the signing
    // key: the sessions stay open and their refresh is answered.
    void refuseAccessTokensGivenSoFar() { m_tokensRefusedUpTo = m_tokensIssued; }

Q_SIGNALS:
    void called(const QString &name);

private:
    struct Session {
        QString id;
        QString userId;
        QString refreshToken;
        bool revoked = false;
    };
    struct Override {
        int status = 200;
        QJsonValue body;
        int delayMs = 0;
        bool replaces = false;
        std::optional<QByteArray> raw;
        QByteArray contentType;
    };
    static engine::HttpResponse replacement(const Override &o);

    QCoro::Task<engine::HttpResponse> handle(engine::HttpRequest request);
    engine::HttpResponse dispatch(const engine::HttpRequest &request, Call &call);
    engine::HttpResponse auth(const engine::HttpRequest &request, Call &call);
    engine::HttpResponse procedure(const QString &name, const QJsonObject &params, const QString &userId);

    QJsonObject userJson(const User &user) const;
    QJsonObject newSession(const User &user);
    // New tokens for an open session (its refresh token replaced).
    QJsonObject sessionTokens(Session &session, const User &user);
    Session *openSession(const QString &id);
    void saveState() const;
    QString signToken(const QJsonObject &payload) const;
    // The claims of a valid, unexpired token of ours, or an error text.
    std::optional<QJsonObject> verifyToken(const QByteArray &token, QString *error) const;
    User *userById(const QString &id);
    User *userByEmail(const QString &email);

    engine::HttpServer m_server;
    QString m_anonKey;
    QByteArray m_secret;
    int m_lifetime = 3600;
    qint64 m_clockOffset = 0;
    bool m_requireConfirmation = false;
    QByteArray m_configDocument;
    OtherRoutes m_otherRoutes;
    QList<User> m_users;
    QList<Session> m_sessions;
    QHash<QString, Override> m_overrides;
    QList<Call> m_calls;
    QList<Mail> m_mails;
    QJsonArray m_events;
    QString m_stateFile;
    qint64 m_tokensIssued = 0;
    qint64 m_tokensRefusedUpTo = 0;
};

} // namespace fakes
