#pragma once
// Our client for the Supabase-compatible account backend: its authentication API
// ("/auth/v1/...") and its remote-procedure API ("/rest/v1/rpc/<name>").
// It keeps the signed-in session in the preference store (enciphered, under a
// key derived from the service host), restores it at the one-time set-up and
// refreshes the access token before it expires. A call whose token the backend
// refuses (401) refreshes the session once and goes again. Only the account
// service's own refusal of the refresh (its JSON answer naming the refresh token
// or the session) ends the session (sessionRefused); any other answer to it keeps
// the session for a later refresh. Every call ends within its time-out, by
// default SupabaseTransport::callBoundMs(). Failures are raised as the kinds of
// utils/supabase_errors.h. Tokens and passwords are never printed.
#include "utils/supabase_errors.h"
#include "utils/supabase_session.h"
#include "utils/supabase_transport.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

class IpLookupCancelToken;

struct SupabaseClientOptions {
    bool pkceFlow = false;   // the app signs in with the implicit flow
    bool autoRefreshToken = true;
    bool persistSession = true;
};

class SupabaseClient : public QObject {
    Q_OBJECT
public:
    SupabaseClient(QString url, QString anonKey, SupabaseClientOptions options,
                   std::shared_ptr<SupabaseTransport> transport, QObject *parent = nullptr);
    ~SupabaseClient() override;

    // The one-time set-up: creates the process-wide shared client and starts the
    // restore of a stored session. Later calls change nothing and answer it.
    static SupabaseClient *initialize(QString url, QString anonKey, SupabaseClientOptions options,
                                      std::shared_ptr<SupabaseTransport> transport);
    // The shared client, or null before initialize.
    static SupabaseClient *shared();

    QString url() const { return m_url; }
    QString anonKey() const;
    // "sb-<first label of the host>-auth-token"
    QString storageKey() const;

    std::optional<SupabaseSession> currentSession() const { return m_session; }
    std::optional<SupabaseUser> currentUser() const;

    // Takes the stored session, if any; a due refresh starts at once (not awaited).
    void restoreStoredSession();

    // timeoutMs 0 in the calls below: the default bound. A cancel token (may be
    // null) abandons the call; it then fails as a network failure.
    QCoro::Task<AuthResponse> signUp(QString email, QString password, QString emailRedirectTo);
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password, int timeoutMs = 0,
                                                 IpLookupCancelToken *cancel = nullptr);
    // Trades the refresh token for a new session. A refresh the service refuses
    // drops the session and says so (sessionRefused); any other failure (the
    // network, a status or body of whatever stands in front of the service, the
    // service's own trouble) keeps it.
    QCoro::Task<SupabaseSession> refreshSession(int timeoutMs = 0);
    // Drops the local session without a word to the backend (a sign-in given up
    // here; a logout would end the user's sessions elsewhere too).
    void forgetSession();
    // Drops the local session first, then tells the backend; a failure of that call
    // is raised, but the local session is gone in every case.
    QCoro::Task<> signOut();
    QCoro::Task<> resetPasswordForEmail(QString email, QString redirectTo);
    // attributes: {"email": ...} and/or {"password": ...}; needs a session.
    QCoro::Task<SupabaseUser> updateUser(QJsonObject attributes, int timeoutMs = 0, IpLookupCancelToken *cancel = nullptr);
    // A remote procedure with JSON parameters; its JSON result (null for an empty body).
    QCoro::Task<QJsonValue> rpc(QString function, QJsonObject params, int timeoutMs = 0);
    // A procedure may answer one row as an object or as a list of one: that row
    // (an empty object for anything else).
    static QJsonObject firstRow(const QJsonValue &reply);

Q_SIGNALS:
    // "INITIAL_SESSION", "SIGNED_IN", "SIGNED_OUT", "TOKEN_REFRESHED", "USER_UPDATED"
    void authStateChanged(const QString &event);
    void refreshFinished();
    // The backend refused the session's refresh: the session is gone (after SIGNED_OUT).
    void sessionRefused(const QString &reason);

private:
    HttpFetchRequest request(const QString &path, const QByteArray &method, const QJsonObject &body,
                             bool withUserToken) const;
    static QCoro::Task<QJsonValue> authCall(std::shared_ptr<SupabaseTransport> transport, HttpFetchRequest request,
                                            int timeoutMs);
    // Refreshes a session due for it; raises when the backend refused the refresh.
    QCoro::Task<> ensureFreshSession(int timeoutMs);
    // After the backend refused refusedToken: true when a fresh token is at hand
    // (refreshed now, or by another call meanwhile).
    QCoro::Task<bool> renewRefusedToken(QString refusedToken, int timeoutMs);
    QCoro::Task<> autoRefresh();
    void setSession(std::optional<SupabaseSession> session, const QString &event);
    void scheduleRefresh();

    QString m_url;
    SupabaseClientOptions m_options;
    std::shared_ptr<SupabaseTransport> m_transport;
    std::optional<SupabaseSession> m_session;
    QTimer m_refreshTimer;
    bool m_refreshing = false;
    // Since the last refresh was sent (a monotonic clock: the wall clock may jump).
    QElapsedTimer m_lastRefresh;
};
