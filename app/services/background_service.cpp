#include "services/background_service.h"

#include "engine/instance_reset.h"
#include "engine/preferences.h"

#include "services/auth_service.h"
#include "utils/endpoints.h"
#include "utils/log_categories.h"
#include "utils/remote_config.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"
#include "utils/supabase_transport.h"
#include "utils/trusted_network_access_manager.h"

#include <QCoro/QCoroFuture>

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

QStringList candidates(const OrderedTextMap &hosts)
{
    QStringList out;
    for (const auto &entry : hosts)
        out.append(entry.first);
    return out;
}

// Stores what the document gave; false when the store did not take it. Any thread.
bool saveReading(const RemoteConfig::Reading &reading)
{
    // The entries are saved with one write of the store; a malformed list keeps those before the fault.
    if (reading.outcome == RemoteConfig::Reading::Refused
        || (reading.outcome == RemoteConfig::Reading::Malformed && reading.entries.isEmpty()))
        return true;
    try {
        return engine::Preferences::instance().setStrings(reading.entries);
    } catch (const std::exception &) {
        return false;
    }
}

// What a worker made of a downloaded body: reading a document at the size cap,
// comparing it with the store and saving it each take longer than a frame.
struct StoredDocument {
    bool isObject = false;
    RemoteConfig::Reading::Outcome outcome = RemoteConfig::Reading::Refused;
    QString error;
    bool saved = true;
};

StoredDocument storeDocument(const QByteArray &body)
{
    StoredDocument out;
    const std::optional<nlohmann::json> document =
        RemoteConfig::parseDocument(std::string_view(body.constData(), size_t(body.size())));
    if (!document || !document->is_object())
        return out;
    out.isObject = true;
    const RemoteConfig::Reading reading = RemoteConfig::read(*document);
    out.outcome = reading.outcome;
    out.error = reading.error;
    out.saved = saveReading(reading);
    return out;
}

HttpFetchRequest probeRequest(const QString &url, QByteArray header, QByteArray value)
{
    HttpFetchRequest request;
    request.url = QUrl(url);
    request.headers = {{std::move(header), std::move(value)}};
    request.connectTimeoutMs = BackgroundService::kProbeTimeoutMs;
    request.receiveTimeoutMs = 0;
    return request;
}

} // namespace

BackgroundService &BackgroundService::instance()
{
    static BackgroundService *service = nullptr;
    return engine::resettableInstance(service, [] { return new BackgroundService; });
}

BackgroundService::BackgroundService()
{
    connect(&m_timer, &QTimer::timeout, this, [this] { _checkConfiguration(); });
}

QNetworkAccessManager *BackgroundService::client()
{
    if (!m_client)
        m_client = std::make_unique<TrustedNetworkAccessManager>();
    return m_client.get();
}

int BackgroundService::configCheckIntervalMinutes()
{
    const qint64 minutes = Setting::configCheckInterval.get();
    return minutes <= 0 ? 60 : int(std::min<qint64>(minutes, std::numeric_limits<int>::max() / 60000));
}

QString BackgroundService::configUrl(const QString &baseUrl)
{
    return baseUrl + QStringLiteral("/kestro/cfgmac.json");
}

QString BackgroundService::serverDomainProbeUrl(const QString &domain)
{
    QString url = Endpoints::get(QStringLiteral("serverDomainProbeUrl"));
    return url.replace(QStringLiteral("{domain}"), domain);
}

bool BackgroundService::_isPngImage(const QByteArray &bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return bytes.size() >= kPngSignatureBytes && bytes.left(kPngSignatureBytes) == signature;
}

QCoro::Task<> BackgroundService::start()
{
    if (m_running)
        co_return;
    m_running = true;
    _checkConfiguration();
    _checkAndGetBestAuthUrl();
    _checkAndGetBestServerDomain();
    m_timer.start(configCheckIntervalMinutes() * 60000);
}

void BackgroundService::stop()
{
    if (!m_running)
        return;
    m_timer.stop();
    m_running = false;
}

bool BackgroundService::isModelsExist() const { return Setting::defaultModels.exists(); }

void BackgroundService::setConfigReady(bool ready)
{
    if (m_configReady == ready)
        return;
    m_configReady = ready;
    Q_EMIT configReadyChanged(ready);
}

void BackgroundService::_finishInitialize() { setConfigReady(true); }

QCoro::Task<> BackgroundService::_checkConfiguration()
{
    QPointer<BackgroundService> self(this);
    setConfigReady(isModelsExist());
    co_await doDownloadConfig();
    if (self)
        Q_EMIT self->configurationChecked();
}

QCoro::Task<> BackgroundService::doDownloadConfig()
{
    QPointer<BackgroundService> self(this);
    const QString base = Setting::defaultConfigBaseUrl.get();
    if (co_await _downloadFrom(base) || !self)
        co_return;
    const QString backup = Setting::backupConfigBaseUrl.get();
    co_await self->_downloadFrom(backup);
}

QCoro::Task<bool> BackgroundService::_downloadFrom(QString baseUrl)
{
    QPointer<BackgroundService> self(this);
    HttpFetchRequest request;
    request.url = QUrl(configUrl(baseUrl));
    request.headers = {{"Accept", "application/json"}};
    request.connectTimeoutMs = kDownloadTimeoutMs;
    request.receiveTimeoutMs = 0;
    request.maxBodyBytes = kMaxConfigBytes;
    HttpFetchResult reply = co_await SupabaseTransport::fetchWithin(client(), request, kDownloadTimeoutMs);
    if (!self)
        co_return false;
    const QString where = request.url.toString();
    if (reply.tooLarge) {
        qCWarning(lcConfig).noquote() << "No configuration from " + where + ": " + reply.error;
        co_return false;
    }
    if (reply.status != 200) {
        qCWarning(lcConfig).noquote() << "No configuration from " + where + ": "
                + (reply.status ? QStringLiteral("HTTP status %1").arg(reply.status) : reply.error);
        co_return false;
    }
    // The worker that reads the body of megabytes also lets go of it.
    const StoredDocument stored = co_await QtConcurrent::run(storeDocument, std::exchange(reply.body, QByteArray()));
    if (!self)
        co_return false;
    if (!stored.isObject) {
        qCWarning(lcConfig).noquote() << "The configuration from " + where + " is not a JSON object";
        co_return false;
    }
    try {
        if (self->_takeStored(stored.outcome, stored.error, stored.saved))
            co_return true;
        qCWarning(lcConfig).noquote() << "The configuration from " + where + " was refused";
    } catch (const std::exception &error) {
        qCWarning(lcConfig).noquote() << "The configuration from " + where + " is malformed: "
                + QString::fromUtf8(error.what());
    }
    co_return false;
}

QStringList BackgroundService::localOnlyKeys() { return RemoteConfig::localOnlyKeys(); }

bool BackgroundService::processConfig(const nlohmann::json &document)
{
    const RemoteConfig::Reading reading = RemoteConfig::read(document);
    return _takeStored(reading.outcome, reading.error, saveReading(reading));
}

bool BackgroundService::_takeStored(RemoteConfig::Reading::Outcome outcome, const QString &error, bool saved)
{
    if (outcome == RemoteConfig::Reading::Refused)
        return false;
    if (!saved)
        qCWarning(lcConfig).noquote() << "The configuration could not be saved";
    if (outcome == RemoteConfig::Reading::Malformed)
        throw std::runtime_error(error.toStdString());
    _finishInitialize();
    return true;
}

QCoro::Task<bool> BackgroundService::_authUrlAnswers(QString baseUrl)
{
    const HttpFetchResult reply = co_await SupabaseTransport::fetchWithin(
        client(), probeRequest(baseUrl + QStringLiteral("/api/check"), "Content-Type", "application/json"),
        kProbeTimeoutMs);
    co_return reply.error.isEmpty() && (reply.status == 200 || reply.status == 401);
}

QCoro::Task<bool> BackgroundService::_serverDomainAnswers(QString domain)
{
    HttpFetchRequest request = probeRequest(serverDomainProbeUrl(domain), "Accept", "image/png");
    // Only the signature is read: the reply ends at it, whatever its size.
    request.maxBodyBytes = kPngSignatureBytes;
    request.prefixOnly = true;
    const HttpFetchResult reply = co_await SupabaseTransport::fetchWithin(client(), request, kProbeTimeoutMs);
    co_return reply.error.isEmpty() && reply.status == 200 && reply.contentType.contains("image/png")
        && _isPngImage(reply.body);
}

QCoro::Task<QString> BackgroundService::_firstAnswering(QString current, QStringList list, Probe probe)
{
    QPointer<BackgroundService> self(this);
    if (!current.isEmpty() && co_await (this->*probe)(current))
        co_return current;
    for (const QString &candidate : list) {
        if (!self)
            co_return QString();
        if (co_await (self.data()->*probe)(candidate))
            co_return candidate;
    }
    // Nothing answered: the first listed host still beats an unanswered current one.
    co_return list.isEmpty() ? QString() : list.first();
}

QCoro::Task<> BackgroundService::_checkAndGetBestAuthUrl()
{
    QPointer<BackgroundService> self(this);
    if (!Setting::skipBestAuthCheck.get()) {
        const QStringList list = candidates(co_await ServerCoreManager::getAuthAPIHostList());
        const QString current = AuthService::authBaseUrl();
        if (!self)
            co_return;
        const QString choice = co_await self->_firstAnswering(current, list, &BackgroundService::_authUrlAnswers);
        if (!self)
            co_return;
        if (!choice.isEmpty() && choice != current)
            Setting::authApiBaseUrlMain.set(choice);
    }
    if (self)
        Q_EMIT self->authUrlChecked();
}

QCoro::Task<> BackgroundService::_checkAndGetBestServerDomain()
{
    QPointer<BackgroundService> self(this);
    if (!Setting::skipBestServerCheck.get()) {
        const QStringList list = candidates(co_await ServerCoreManager::getServerHostList());
        const QString current = co_await ServerCoreManager::getServerMainDomain();
        if (!self)
            co_return;
        const QString choice = co_await self->_firstAnswering(current, list, &BackgroundService::_serverDomainAnswers);
        if (!self)
            co_return;
        if (!choice.isEmpty() && choice != current)
            Setting::usedDomain.set(choice);
    }
    if (self)
        Q_EMIT self->serverDomainChecked();
}

QString BackgroundService::getScrollingNoticeMessage()
{
    try {
        const qint64 noticeId = Setting::noticeId.get();
        const QString notice = Setting::lastNotice.get();
        const qint64 shownId = Setting::lastMarqueeNoticeId.get();
        if (notice.size() < 5)
            return {};
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (noticeId == shownId) {
            qint64 since = Setting::lastMarqueeTimeStart.get();
            if (since == 0) {
                since = now;
                Setting::lastMarqueeTimeStart.set(now);
            }
            return now - since <= kNoticeShowMs ? notice : QString();
        }
        Setting::lastMarqueeNoticeId.set(noticeId);
        Setting::lastMarqueeTimeStart.set(now);
        return notice;
    } catch (const std::exception &error) {
        qCDebug(lcConfig).noquote() << QStringLiteral("获取滚动通知消息失败: ") + QString::fromUtf8(error.what());
        return {};
    }
}
