#pragma once
// The app's one gateway to the hosted account backend: sets up the backend
// client, signs users up, in and out, sends recovery mails, changes e-mail and
// password, calls the account procedures and keeps "session_token" and
// "ios_token" in the preference store. Sign-in, sign-up, password reset and the
// password change raise failures (utils/supabase_errors.h, or std::runtime_error
// for the app's own, whose text form is "Exception: <message>").
//
// It is the one owner of the session: screens read it here and rebuild at
// sessionChanged. A session the backend refuses (a refused token whose refresh the
// account service refuses too) ends as a sign-out does, and sessionEnded asks for
// the user to be told once, and whether a proxy was stopped with it. A sign-in
// succeeds only once the account refresh has stored the session token. Every call
// ends within a bound counted from the user's click.
#include "utils/supabase_client.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <optional>

#include <QCoro/QCoroTask>

class IpLookupCancelToken;

class AuthService : public QObject {
    Q_OBJECT
public:
    static AuthService &instance();

    bool isInitialized() const { return m_isInitialized; }

    // The one-time set-up; a second call (also while the first runs) waits for the first.
    QCoro::Task<> initialize();
    // A new current client for the present "authApiBaseUrlMain", without a session.
    QCoro::Task<> reinitialize();

    bool isAuthenticated() const;
    std::optional<SupabaseUser> currentUser() const;
    // The current client; raises std::logic_error "AuthService not initialized" before initialize.
    SupabaseClient *supabase() const;
    // The shared client of the one-time set-up (null before it).
    SupabaseClient *sharedClient() const { return SupabaseClient::shared(); }

    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password);
    QCoro::Task<AuthResponse> signUp(QString email, QString password);
    QCoro::Task<> signOut();
    QCoro::Task<> resetPassword(QString email);
    // Each within the account bound; cancel (may be null) abandons the change, which
    // then fails as any other failure does.
    QCoro::Task<bool> updateEmail(QString newEmail, QString password, IpLookupCancelToken *cancel = nullptr);
    QCoro::Task<bool> updatePassword(QString currentPassword, QString newPassword, IpLookupCancelToken *cancel = nullptr);
    // Any failure, a time-out past timeoutMs (0: the account bound) included, answers true.
    QCoro::Task<bool> checkUserStatus(QString email, int timeoutMs = 0);
    QCoro::Task<bool> checkUserIsRegistered(QString email);
    QCoro::Task<QVariantMap> userCanUseApiHttp();
    QCoro::Task<bool> canUseApi();
    QCoro::Task<QVariantMap> testApiConnection();
    QCoro::Task<> validSkipSupabase();
    QString getUserId() const;
    void setUserLoginState(bool loggedIn);
    // What the user is told of the session the backend ended last, translated.
    QString sessionEndedMessage() const;
    // The device login record; raises "User not authenticated" when nobody is signed in.
    QCoro::Task<QVariantMap> recordUserDeviceLogin(bool signedIn);

    // The anonymous key: the endpoint "supabaseAnonKey" when set, else unscrambled.
    static QString anonymousKey();
    // Base64 data XOR the UTF-8 key (byte i with key byte i mod key length), read as
    // UTF-8; "invalid_key" when any step fails.
    static QString unscrambleKey(const QString &base64Data, const QString &textKey);

    // "authApiBaseUrlMain", by default the endpoint "supabaseUrl".
    static QString authBaseUrl();

    // How long an e-mail or password change, or any other account call, may take:
    // the endpoint "accountCallBoundMs".
    static int accountCallBoundMs();
    // How long a sign-in may take, all of it: twice any other call (60 s by
    // default), as the password grant alone may take most of it.
    static int signInBoundMs();
    // The bound of the device record after an accepted sign-in and of every account
    // refresh but the sign-in's own (which has what is left of the sign-in); tests
    // shorten it, and 0 restores the default.
    static constexpr int kFollowUpTimeoutMs = 15000;
    static void setFollowUpTimeoutMs(int ms);
    static int followUpTimeoutMs();
    static constexpr int kProbeTimeoutMs = 15000;
    // The address of e-mail form that testApiConnection asks about.
    static QString probeEmail();

Q_SIGNALS:
    void initializeFinished();
    // The current session came, went, or changed its user.
    void sessionChanged();
    // The backend refused the session, and it has ended here as a sign-out does;
    // proxyStopped: a proxy that was on is stopped with it.
    void sessionEnded(bool proxyStopped);

private:
    AuthService() = default;
    // Follows the client's session while it is the current one.
    void watch(SupabaseClient *client);
    QCoro::Task<> _endRefusedSession(QString reason);
    // awaitStop: answers whether the proxy's stop ended it (false otherwise).
    QCoro::Task<bool> _signOut(bool awaitStop);
    struct AccountRefresh {
        QVariantMap answer;   // userCanUseApiHttp's
        bool stored = false;  // the tokens are stored
    };
    // The calls of a sign-in, each bounded by what is left of it (the refresh also
    // by followUpTimeoutMs when followUpBound).
    QCoro::Task<QVariantMap> _recordUserDeviceLogin(bool signedIn, QDeadlineTimer deadline);
    QCoro::Task<AccountRefresh> _refreshAccount(QDeadlineTimer deadline, bool followUpBound);
    static std::shared_ptr<SupabaseTransport> makeTransport(const QString &anonKey);
    static SupabaseClientOptions clientOptions();

    bool m_isInitialized = false;
    bool m_initializing = false;
    bool m_endingRefusedSession = false;
    bool m_endStoppedProxy = false;
    QPointer<SupabaseClient> m_current;
};
