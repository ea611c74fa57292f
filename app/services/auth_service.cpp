#include "services/auth_service.h"

#include "engine/app_host.h"
#include "engine/base64.h"
#include "engine/instance_reset.h"
#include "engine/translations.h"
#include "engine/window_manager.h"
#include "services/device_service.h"
#include "services/event_logging_service.h"
#include "services/net_controller_event_bus.h"
#include "services/notification_service.h"
#include "services/proxy_service.h"
#include "utils/common_util.h"
#include "utils/endpoints.h"
#include "utils/ip_util.h"
#include "utils/log_categories.h"
#include "utils/server_core_account.h"
#include "utils/settings.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QJsonArray>
#include <algorithm>
#include <stdexcept>

namespace {

QVariantMap replyMap(const QJsonValue &reply)
{
    if (reply.isObject() || reply.isArray())
        return SupabaseClient::firstRow(reply).toVariantMap();
    return QVariantMap{{QStringLiteral("result"), reply.toVariant()}};
}

QString emailVerifyUrl()
{
    return Setting::emailVerifyUrl.get();
}

void printFailure(const QString &what, const std::exception &error)
{
    qCWarning(lcAccount).noquote() << what + QStringLiteral(": ") + failureTextForm(error);
}

} // namespace

AuthService &AuthService::instance()
{
    static AuthService *service = nullptr;
    return engine::resettableInstance(service, [] {
        CoreAccount::setSource([] {
            AuthService &auth = AuthService::instance();
            CoreAccount::State state{auth.isInitialized(), false, {}};
            if (state.initialized && auth.isAuthenticated()) {
                const std::optional<SupabaseUser> user = auth.currentUser();
                state.authenticated = user.has_value();
                state.userId = user ? user->id : QString();
            }
            return state;
        });
        return new AuthService;
    });
}

QString AuthService::authBaseUrl()
{
    return Setting::authApiBaseUrlMain.get();
}

QString AuthService::probeEmail() { return QStringLiteral("api-probe@quorvix.net"); }

QString AuthService::unscrambleKey(const QString &base64Data, const QString &textKey)
{
    const QByteArray key = textKey.toUtf8();
    const std::optional<QByteArray> decoded = engine::strictBase64(base64Data);
    if (key.isEmpty() || base64Data.isEmpty() || !decoded)
        return QStringLiteral("invalid_key");
    QByteArray data = *decoded;
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(data[i] ^ key[i % key.size()]);
    const QString text = QString::fromUtf8(data);
    // A replacement character means the bytes were not UTF-8.
    if (text.contains(QChar::ReplacementCharacter))
        return QStringLiteral("invalid_key");
    return text;
}

QString AuthService::anonymousKey()
{
    const QString clear = Endpoints::get(QStringLiteral("supabaseAnonKey"));
    if (!clear.isEmpty())
        return clear;
    return unscrambleKey(Endpoints::get(QStringLiteral("supabaseAnonKeyData")),
                         Endpoints::get(QStringLiteral("supabaseAnonKeyScrambleKey")));
}

std::shared_ptr<SupabaseTransport> AuthService::makeTransport(const QString &anonKey)
{
    return std::make_shared<SupabaseTransport>(anonKey);
}

SupabaseClientOptions AuthService::clientOptions()
{
    SupabaseClientOptions options;
    options.pkceFlow = false;
    options.autoRefreshToken = true;
    options.persistSession = true;
    return options;
}

QCoro::Task<> AuthService::initialize()
{
    if (m_isInitialized)
        co_return;
    if (m_initializing) {
        co_await qCoro(this, &AuthService::initializeFinished);
        co_return;
    }
    m_initializing = true;
    std::exception_ptr failure;
    try {
        const QString url = authBaseUrl();
        qCDebug(lcAccount).noquote() << QStringLiteral("base auth url: ") + url;
        const QString key = anonymousKey();
        SupabaseClient *client = SupabaseClient::initialize(url, key, clientOptions(), makeTransport(key));
        m_current = client;
        watch(client);
        m_isInitialized = true;
        Q_EMIT sessionChanged();
        co_await EventLoggingService::instance().initialize(client);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever failed, a caller waiting on this set-up is released.
    m_initializing = false;
    Q_EMIT initializeFinished();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthService::reinitialize()
{
    if (!m_isInitialized)
        co_return;
    const QString url = authBaseUrl();
    const QString key = anonymousKey();
    auto *client = new SupabaseClient(url, key, clientOptions(), makeTransport(key), this);
    SupabaseClient *previous = m_current.data();
    m_current = client;
    watch(client);
    // The shared client lives for the whole run; a replaced current client goes once idle.
    if (previous && previous != SupabaseClient::shared())
        previous->deleteLater();
    Q_EMIT sessionChanged();
    co_await EventLoggingService::instance().initialize(client);
}

void AuthService::watch(SupabaseClient *client)
{
    const QPointer<SupabaseClient> watched(client);
    connect(client, &SupabaseClient::authStateChanged, this, [this, watched](const QString &event) {
        if (watched && watched == m_current && event != QLatin1String("TOKEN_REFRESHED"))
            Q_EMIT sessionChanged();
    });
    connect(client, &SupabaseClient::sessionRefused, this, [this, watched](const QString &reason) {
        if (watched && watched == m_current)
            _endRefusedSession(reason);
    });
}

QCoro::Task<> AuthService::_endRefusedSession(QString reason)
{
    if (m_endingRefusedSession)
        co_return;
    QPointer<AuthService> self(this);
    m_endingRefusedSession = true;
    qCWarning(lcAccount).noquote() << "The backend refused the session, which has ended; the user is asked to sign in again: "
            + reason;
    // The user is told whether the sign-out stopped a proxy: only then is it awaited.
    const bool proxyWasOn = ProxyService::instance().mayBeRunning();
    bool proxyStopped = false;
    try {
        proxyStopped = co_await _signOut(proxyWasOn);
    } catch (const std::exception &error) {
        printFailure(QStringLiteral("Ending the refused session failed"), error);
    }
    if (!self)
        co_return;
    self->m_endingRefusedSession = false;
    self->m_endStoppedProxy = proxyWasOn && proxyStopped;
    Q_EMIT self->sessionEnded(self->m_endStoppedProxy);
    // Hidden in the tray, the window's own dialog would wait unseen for the window:
    // the desktop says it meanwhile. Without a notification service nothing shows.
    if (engine::AppHost::instance().hasWindow() && !engine::WindowManager::instance().isVisible())
        NotificationService::instance().showNotification(self->sessionEndedMessage(), QStringLiteral("session_ended"),
                                                         engine::tr(QStringLiteral("auth.session_ended.title")));
    // The anonymous device's status, as after any sign-out.
    co_await self->userCanUseApiHttp();
}

QString AuthService::sessionEndedMessage() const
{
    return engine::tr(m_endStoppedProxy ? QStringLiteral("auth.session_ended.message_proxy_stopped")
                                        : QStringLiteral("auth.session_ended.message"));
}

bool AuthService::isAuthenticated() const { return m_current && m_current->currentSession().has_value(); }

std::optional<SupabaseUser> AuthService::currentUser() const
{
    if (!m_current)
        return std::nullopt;
    return m_current->currentUser();
}

SupabaseClient *AuthService::supabase() const
{
    if (!m_isInitialized || !m_current)
        throw std::logic_error("AuthService not initialized");
    return m_current.data();
}

namespace {

int g_followUpTimeoutMs = 0;

int msLeft(const QDeadlineTimer &deadline) { return SupabaseTransport::msLeft(deadline); }

} // namespace

void AuthService::setFollowUpTimeoutMs(int ms) { g_followUpTimeoutMs = ms > 0 ? ms : 0; }

int AuthService::followUpTimeoutMs() { return g_followUpTimeoutMs > 0 ? g_followUpTimeoutMs : kFollowUpTimeoutMs; }

int AuthService::accountCallBoundMs() { return SupabaseTransport::callBoundMs(); }

int AuthService::signInBoundMs() { return 2 * accountCallBoundMs(); }

QCoro::Task<AuthResponse> AuthService::signInWithPassword(QString email, QString password)
{
    // All of it, from the click, ends within one bound: the status check has at
    // most a sixth (past it the account counts as active), the account refresh at
    // the end keeps a sixth that the steps before it cannot take, and each step
    // has what is left.
    const int bound = signInBoundMs();
    const int share = std::max(1, bound / 6);
    const QDeadlineTimer deadline(bound);
    // The screens show the session once it is held, before the follow-ups end: the
    // service may be gone by then (a test's end).
    QPointer<AuthService> self(this);
    const bool active = co_await checkUserStatus(email, share);
    if (!active)
        throw std::runtime_error(engine::tr(QStringLiteral("auth.errors.account_disabled")).toStdString());
    if (!self)
        throw std::runtime_error("The account service has closed");
    QPointer<SupabaseClient> client = self->supabase();
    AuthResponse reply =
        co_await client->signInWithPassword(email, password, std::max(1, msLeft(deadline) - share));
    // A 200 without a session signed nobody in: a failure, not a success without a user.
    if (!reply.session)
        throw AuthError(QStringLiteral("The sign-in reply holds no session"), 200);
    if (!self)
        throw std::runtime_error("The account service has closed");
    // The device record is kept for the record's sake: its failure, or no time
    // left for it, leaves the sign-in as it is.
    const QDeadlineTimer recordDeadline(std::max<qint64>(0, deadline.remainingTime() - share));
    if (!recordDeadline.hasExpired()) {
        try {
            co_await self->_recordUserDeviceLogin(true, recordDeadline);
        } catch (const std::exception &error) {
            printFailure(QStringLiteral("Device login record failed after sign-in"), error);
        }
    } else {
        qCWarning(lcAccount).noquote() << "No time was left for the device login record after the sign-in; it is left out";
    }
    if (!self)
        throw std::runtime_error("The account service has closed");
    // The next start sends the session token this refresh stores: a sign-in without
    // it is a failure, and the session just taken is given up here.
    const AccountRefresh refreshed = co_await self->_refreshAccount(deadline, false);
    if (!refreshed.stored) {
        if (client && client->currentUser() && client->currentUser()->id == reply.session->user.id)
            client->forgetSession();
        throw std::runtime_error("The account could not be refreshed after the sign-in; please try again");
    }
    if (self)
        self->setUserLoginState(true);
    co_return reply;
}

QCoro::Task<AuthResponse> AuthService::signUp(QString email, QString password)
{
    QPointer<SupabaseClient> client = supabase();
    co_return co_await client->signUp(email, password, emailVerifyUrl() + QStringLiteral("/confirm/"));
}

QCoro::Task<> AuthService::signOut()
{
    co_await _signOut(false);
}

QCoro::Task<bool> AuthService::_signOut(bool awaitStop)
{
    if (!isAuthenticated() && !m_endingRefusedSession)
        throw std::runtime_error("User not authenticated");
    // The screens show the sign-out at once; the service may be gone by the backend's answers.
    QPointer<AuthService> self(this);
    // Each step is tried: signing out must work without the network. A session the
    // backend refused is gone already, with nothing left to record.
    if (isAuthenticated()) {
        try {
            co_await recordUserDeviceLogin(false);
        } catch (const std::exception &error) {
            printFailure(QStringLiteral("Device logout record failed"), error);
        }
        if (!self)
            co_return false;
    }
    QPointer<SupabaseClient> client = m_current;
    if (client) {
        try {
            // The client drops the local session before it calls the backend.
            co_await client->signOut();
        } catch (const std::exception &error) {
            printFailure(QStringLiteral("Backend sign-out failed; the local session is cleared"), error);
        }
        if (!self)
            co_return false;
    }
    setUserLoginState(false);
    QCoro::Task<bool> stopped = ProxyService::instance().stopProxy();
    NetControllerEventBus::notifyEvent(NetControllerEventProxyOrSignInChanged);
    if (!awaitStop)
        co_return false;
    co_return co_await std::move(stopped);
}

QCoro::Task<> AuthService::resetPassword(QString email)
{
    const QString redirect = emailVerifyUrl();
    std::optional<QString> wrapped;
    try {
        QPointer<SupabaseClient> client = supabase();
        co_await client->resetPasswordForEmail(email, redirect);
    } catch (const AuthError &) {
        throw;
    } catch (const std::exception &error) {
        wrapped = QStringLiteral("Reset password failed: ") + failureTextForm(error);
    }
    if (wrapped)
        throw AuthError(*wrapped, 0);
}

QCoro::Task<bool> AuthService::updateEmail(QString newEmail, QString password, IpLookupCancelToken *cancel)
{
    const auto user = currentUser();
    if (!isAuthenticated() || !user || user->email.isEmpty())
        co_return false;
    const QDeadlineTimer deadline(accountCallBoundMs());
    const QPointer<IpLookupCancelToken> cancelled(cancel);
    try {
        QPointer<SupabaseClient> client = supabase();
        co_await client->signInWithPassword(user->email, password, msLeft(deadline), cancelled);
        if (!client)
            co_return false;
        const QJsonObject change{{QStringLiteral("email"), newEmail}};
        co_await client->updateUser(change, msLeft(deadline), cancelled);
        co_return true;
    } catch (const std::exception &error) {
        printFailure(QStringLiteral("E-mail change failed"), error);
    }
    co_return false;
}

QCoro::Task<bool> AuthService::updatePassword(QString currentPassword, QString newPassword, IpLookupCancelToken *cancel)
{
    const auto user = currentUser();
    if (!isAuthenticated() || !user || user->email.isEmpty())
        co_return false;
    const QDeadlineTimer deadline(accountCallBoundMs());
    const QPointer<IpLookupCancelToken> cancelled(cancel);
    std::optional<QString> failure;
    try {
        QPointer<SupabaseClient> client = supabase();
        // Only the backend's refusal means a wrong password; a time-out or a lost
        // connection is said as what it is.
        std::optional<BackendNetworkError> unreachable;
        std::optional<BackendTimeoutError> late;
        bool signedIn = true;
        try {
            co_await client->signInWithPassword(user->email, currentPassword, msLeft(deadline), cancelled);
        } catch (const BackendTimeoutError &error) {
            late = error;
        } catch (const BackendNetworkError &error) {
            unreachable = error;
        } catch (const std::exception &) {
            signedIn = false;
        }
        if (late)
            throw *late;
        if (unreachable)
            throw *unreachable;
        if (!signedIn || !client)
            throw std::runtime_error("Current password is incorrect");
        const QJsonObject change{{QStringLiteral("password"), newPassword}};
        co_await client->updateUser(change, msLeft(deadline), cancelled);
    } catch (const std::exception &error) {
        failure = QStringLiteral("Failed to update password: ") + failureTextForm(error);
    }
    if (failure)
        throw std::runtime_error(failure->toStdString());
    co_return true;
}

QCoro::Task<bool> AuthService::checkUserStatus(QString email, int timeoutMs)
{
    QPointer<SupabaseClient> client = SupabaseClient::shared();
    if (!client)
        co_return true;
    try {
        const QJsonObject params{{QStringLiteral("p_user_email"), email}};
        const QJsonValue reply = co_await client->rpc(QStringLiteral("check_user_status"), params, timeoutMs);
        const QJsonValue active = SupabaseClient::firstRow(reply).value(QStringLiteral("is_active"));
        if (active.isBool())
            co_return active.toBool();
        qCWarning(lcAccount).noquote() << "check_user_status answered no \"is_active\"; the account counts as active";
    } catch (const std::exception &error) {
        printFailure(QStringLiteral("check_user_status failed; the account counts as active"), error);
    }
    co_return true;
}

QCoro::Task<bool> AuthService::checkUserIsRegistered(QString email)
{
    QPointer<SupabaseClient> client = SupabaseClient::shared();
    if (!client)
        co_return false;
    try {
        const QJsonObject params{{QStringLiteral("p_email"), email}};
        const QJsonValue reply = co_await client->rpc(QStringLiteral("check_email_exists"), params);
        const QJsonValue exists = SupabaseClient::firstRow(reply).value(QStringLiteral("exists"));
        if (exists.isBool())
            co_return exists.toBool();
    } catch (const std::exception &error) {
        printFailure(QStringLiteral("check_email_exists failed"), error);
    }
    co_return false;
}

QCoro::Task<QVariantMap> AuthService::userCanUseApiHttp()
{
    const AccountRefresh refreshed = co_await _refreshAccount(QDeadlineTimer(QDeadlineTimer::Forever), true);
    co_return refreshed.answer;
}

QCoro::Task<AuthService::AccountRefresh> AuthService::_refreshAccount(QDeadlineTimer deadline, bool followUpBound)
{
    QString failure;
    try {
        const QString deviceId = CommonUtil::getDeviceId();
        const QString userId = getUserId();
        QPointer<SupabaseClient> client = supabase();
        const QJsonObject params{{QStringLiteral("p_user_id"), userId},
                                 {QStringLiteral("p_device_id"), deviceId},
                                 {QStringLiteral("p_fromwhere"), 0}};
        const int timeoutMs = followUpBound ? std::min(followUpTimeoutMs(), msLeft(deadline)) : msLeft(deadline);
        const QJsonValue reply = co_await client->rpc(QStringLiteral("user_can_useapi"), params, timeoutMs);
        if (reply.isNull() || reply.isUndefined())
            throw std::runtime_error("No reply from user_can_useapi");
        const QJsonObject row = SupabaseClient::firstRow(reply);
        const QJsonValue sessionToken = row.value(QStringLiteral("session_token"));
        if (!sessionToken.isString())
            throw std::runtime_error("The reply of user_can_useapi holds no session token");
        Setting::sessionToken.set(sessionToken.toString());
        const QJsonValue iosToken = row.value(QStringLiteral("ios_token"));
        if (!iosToken.isString())
            throw std::runtime_error("The reply of user_can_useapi holds no iOS token");
        Setting::iosToken.set(iosToken.toString());
        co_return AccountRefresh{row.toVariantMap(), true};
    } catch (const std::exception &error) {
        failure = failureTextForm(error);
    }
    qCWarning(lcAccount).noquote() << "Account refresh failed: " + failure;
    co_return AccountRefresh{QVariantMap{{QStringLiteral("reason"), QStringLiteral("error")},
                                         {QStringLiteral("code"), 500},
                                         {QStringLiteral("error"), failure}},
                             false};
}

QCoro::Task<bool> AuthService::canUseApi()
{
    co_await userCanUseApiHttp();
    co_return true;
}

QCoro::Task<QVariantMap> AuthService::testApiConnection()
{
    if (!m_isInitialized || !m_current)
        co_return QVariantMap{{QStringLiteral("success"), false},
                              {QStringLiteral("error"), QStringLiteral("AuthService not initialized")}};
    QString error;
    QString details;
    try {
        QPointer<SupabaseClient> client = m_current;
        const QJsonObject params{{QStringLiteral("p_user_email"), probeEmail()}};
        const QJsonValue reply = co_await client->rpc(QStringLiteral("check_user_status"), params, kProbeTimeoutMs);
        co_return QVariantMap{{QStringLiteral("success"), true},
                              {QStringLiteral("message"), QStringLiteral("API connection successful")},
                              {QStringLiteral("response"), reply.toVariant()}};
    } catch (const BackendTimeoutError &timeout) {
        error = QStringLiteral("Connection timeout");
        details = timeout.textForm();
    } catch (const std::exception &failure) {
        error = QStringLiteral("Connection failed");
        details = failureTextForm(failure);
    }
    co_await validSkipSupabase();
    co_return QVariantMap{{QStringLiteral("success"), false},
                          {QStringLiteral("error"), error},
                          {QStringLiteral("details"), details}};
}

QCoro::Task<> AuthService::validSkipSupabase()
{
    if (Setting::skipSupabase.get())
        co_return;
    const qint64 tries = Setting::trySupabaseTimes.get() + 1;
    Setting::trySupabaseTimes.set(tries);
    if (tries > 3)
        Setting::skipSupabase.set(true);
}

QString AuthService::getUserId() const
{
    const auto user = isAuthenticated() ? currentUser() : std::nullopt;
    return user ? user->id : QStringLiteral("0");
}

void AuthService::setUserLoginState(bool loggedIn)
{
    Setting::userLoggedIn.set(loggedIn);
}

QCoro::Task<QVariantMap> AuthService::recordUserDeviceLogin(bool signedIn)
{
    co_return co_await _recordUserDeviceLogin(signedIn, QDeadlineTimer(QDeadlineTimer::Forever));
}

QCoro::Task<QVariantMap> AuthService::_recordUserDeviceLogin(bool signedIn, QDeadlineTimer deadline)
{
    if (!isAuthenticated())
        throw std::runtime_error("User not authenticated");
    const QString deviceId = CommonUtil::getDeviceId();
    const QString runningInfo = CommonUtil::getRunningInfo();
    QString userId;
    QString clientIp;
    if (signedIn) {
        userId = currentUser()->id;
        DeviceService device(SupabaseClient::shared());
        QPointer<AuthService> self(this);
        clientIp = co_await device.getClientIp(std::min(DeviceService::addressLookupBoundMs(), msLeft(deadline)));
        if (!self)
            throw std::runtime_error("The account service has closed");
    } else {
        userId = DeviceService::anonymousUserId();
        clientIp = QStringLiteral("127.0.0.1");
    }
    const QString deviceField = deviceId + QLatin1Char('#') + runningInfo;
    const QString token = DeviceService::md5Hex(userId + deviceField + DeviceService::dateStamp());
    QPointer<SupabaseClient> client = supabase();
    const QJsonObject params{{QStringLiteral("p_device_id"), deviceField},
                             {QStringLiteral("p_user_id"), userId},
                             {QStringLiteral("p_login_ip"), clientIp},
                             {QStringLiteral("p_token"), token}};
    const QJsonValue reply = co_await client->rpc(QStringLiteral("record_user_device_login"), params,
                                                  std::min(followUpTimeoutMs(), msLeft(deadline)));
    if (reply.isNull() || reply.isUndefined())
        throw std::runtime_error("Failed to record device login");
    co_return replyMap(reply);
}
