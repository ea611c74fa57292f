#pragma once
// The app's one gateway to the hosted account backend: sets up the backend
// client, signs users up, in and out, sends recovery mails, changes e-mail and
// password, calls the account procedures and keeps "session_token" and
// "ios_token" in the preference store. Sign-in, sign-up, password reset and the
// password change raise failures (utils/supabase_errors.h, or std::runtime_error
// for the app's own, whose text form is "Exception: <message>").
#include "utils/supabase_client.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <optional>

#include <QCoro/QCoroTask>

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
    QCoro::Task<bool> updateEmail(QString newEmail, QString password);
    QCoro::Task<bool> updatePassword(QString currentPassword, QString newPassword);
    QCoro::Task<bool> checkUserStatus(QString email);
    QCoro::Task<bool> checkUserIsRegistered(QString email);
    QCoro::Task<QVariantMap> userCanUseApiHttp();
    QCoro::Task<bool> canUseApi();
    QCoro::Task<QVariantMap> testApiConnection();
    QCoro::Task<> validSkipSupabase();
    QString getUserId() const;
    void setUserLoginState(bool loggedIn);
    // The device login record; raises "User not authenticated" when nobody is signed in.
    QCoro::Task<QVariantMap> recordUserDeviceLogin(bool signedIn);

    // The anonymous key: the endpoint "supabaseAnonKey" when set, else unscrambled.
    static QString anonymousKey();
    // Base64 data XOR the UTF-8 key (byte i with key byte i mod key length), read as
    // UTF-8; "invalid_key" when any step fails.
    static QString unscrambleKey(const QString &base64Data, const QString &textKey);

    // "authApiBaseUrlMain", by default the endpoint "supabaseUrl".
    static QString authBaseUrl();

    static constexpr int kSignInTimeoutMs = 60000;
    // The bound of each backend call that follows an accepted sign-in (the device
    // record and the account refresh) and of every account refresh; tests shorten
    // it, and 0 restores the default.
    static constexpr int kFollowUpTimeoutMs = 15000;
    static void setFollowUpTimeoutMs(int ms);
    static int followUpTimeoutMs();
    static constexpr int kProbeTimeoutMs = 15000;
    // The address of e-mail form that testApiConnection asks about.
    static QString probeEmail();

Q_SIGNALS:
    void initializeFinished();

private:
    AuthService() = default;
    static std::shared_ptr<SupabaseTransport> makeTransport(const QString &anonKey);
    static SupabaseClientOptions clientOptions();

    bool m_isInitialized = false;
    bool m_initializing = false;
    QPointer<SupabaseClient> m_current;
};
