#include "services/update_service.h"

#include "engine/device_info.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "services/notification_service.h"
#include "utils/log_categories.h"
#include "utils/outside_url.h"
#include "utils/safe_unzip.h"
#include "utils/settings.h"
#include "utils/trusted_network_access_manager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using engine::t;

UpdateService::ExitHook &exitHook()
{
    static UpdateService::ExitHook hook;
    return hook;
}

// The machine's processor as uname -m reports it.
QString machineArchitecture()
{
    struct utsname info {};
    if (::uname(&info) != 0)
        throw std::runtime_error("cannot read the machine's architecture");
    return QString::fromLatin1(info.machine).trimmed();
}

bool endsWithAny(const QString &text, std::initializer_list<const char *> endings)
{
    for (const char *ending : endings)
        if (text.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

UpdatePrompts &updatePromptsShown()
{
    static UpdatePrompts shown;
    return shown;
}

QCoro::Task<> showErrorDialog(QString title, QString text)
{
    if (updatePromptsShown().error)
        co_await updatePromptsShown().error(title, text);
}

// A file that fails its checks is removed, so no unchecked installer stays behind.
// sha256 is the hash of the bytes written, taken as they arrived.
void verifyDownload(const QString &path, qint64 expectedSize, const QString &sha256)
{
    const qint64 size = QFileInfo(path).size();
    QString problem;
    if (size <= 0)
        problem = QStringLiteral("the downloaded file is empty");
    else if (expectedSize >= 0 && size != expectedSize)
        problem = QStringLiteral("incomplete download: %1 of %2 bytes").arg(size).arg(expectedSize);
    const QString expectedHash = Setting::lastVersionSha256.get().trimmed().toLower();
    if (problem.isEmpty() && !expectedHash.isEmpty() && sha256 != expectedHash)
        problem = QStringLiteral("the downloaded file's checksum does not match");
    if (!problem.isEmpty()) {
        QFile::remove(path);
        throw std::runtime_error(problem.toStdString());
    }
}

// The folder must be ours and private, or someone else could swap the
// installer between its checks and its opening.
void prepareDownloadFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("cannot create " + folder).toStdString());
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid())
        throw std::runtime_error(("the download folder is not the user's own: " + folder).toStdString());
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw std::runtime_error(("cannot protect " + folder).toStdString());
}

} // namespace

UpdateService::UpdateService(QObject *parent) : engine::Service(parent) {}

UpdateService::~UpdateService() = default;

void UpdateService::setExitHook(ExitHook hook) { exitHook() = std::move(hook); }

void UpdateService::setPrompts(UpdatePrompts shown) { updatePromptsShown() = std::move(shown); }

void UpdateService::onInit()
{
    QTimer::singleShot(kFirstCheckMs, this, [this] { _runChecks(); });
    QTimer::singleShot(kSecondCheckMs, this, [this] { _runChecks(); });
}

void UpdateService::_runChecks()
{
    checkForUpdates();
    _checkAlertMessage();
    _checkNoticMessage();
}

bool UpdateService::_isNewerVersion(const QString &current, const QString &other)
{
    const QStringList a = current.split(QLatin1Char('.'));
    const QStringList b = other.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
        bool okA = false;
        bool okB = false;
        const qlonglong x = a[i].toLongLong(&okA);
        const qlonglong y = b[i].toLongLong(&okB);
        if (!okA || !okB)
            throw std::invalid_argument(("not a version: " + (okA ? other : current)).toStdString());
        if (y != x)
            return y > x;
    }
    return b.size() > a.size();
}

QCoro::Task<bool> UpdateService::isNeedUpdate()
{
    try {
        const QString version = engine::PackageInfo::version();
        if (version.isEmpty())
            co_return false;
        co_return _isNewerVersion(version, Setting::lastVersion.get());
    } catch (const std::exception &) {
        co_return false;
    }
}

QString UpdateService::_buildDownloadUrl(QString base)
{
    if (endsWithAny(base, {".dmg", ".pkg", ".zip", ".exe", ".msi", ".apk", ".deb", ".AppImage"}))
        return base;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString machine = machineArchitecture();
    const bool arm = machine == QLatin1String("aarch64") || machine == QLatin1String("arm64");
    return base + QStringLiteral("download/") + (arm ? QStringLiteral("Quorvix_aarch64.deb") : QStringLiteral("Quorvix_x86_64.deb"));
}

QCoro::Task<> UpdateService::checkForUpdates()
{
    if (updateShown)
        co_return;
    QString title, lastVersion, description, url;
    bool forced = false;
    try {
        const QString version = engine::PackageInfo::version();
        lastVersion = Setting::lastVersion.get();
        if (!_isNewerVersion(version, lastVersion)) {
            updateShown = false;
            co_return;
        }
        updateShown = true;
        forced = _isNewerVersion(version, Setting::miniVersion.get());
        if (forced) {
            title = t("update_service.current_unavailable_title");
            description = t("update_service.current_unavailable_message") + QStringLiteral("\n") +
                          Setting::lastVersionDesc.get();
        } else {
            title = t("update_service.update_available_title");
            description = Setting::lastVersionDesc.getOr(QStringLiteral("Found new version: ") + lastVersion);
        }
        url = _buildDownloadUrl(Setting::downBaseUrl.get());
    } catch (const std::exception &) {
        co_return;
    }
    co_await _showUpdateDialog(title, lastVersion, description, url, forced);
}

QCoro::Task<> UpdateService::_showUpdateDialog(QString title, QString version, QString description, QString url,
                                               bool forced)
{
    QPointer<UpdateService> self(this);
    if (!updatePromptsShown().offer)
        co_return;
    const QString choice = co_await updatePromptsShown().offer(title, version, description);
    if (!self)
        co_return;
    if (choice == QLatin1String("update")) {
        const bool opened = co_await self->downloadAndInstallUpdate(url, forced);
        if (self && (forced || opened))
            co_await self->_exitApp();
    } else if (forced) {
        co_await self->_exitApp();
    }
}

QCoro::Task<bool> UpdateService::downloadAndInstallUpdate(QString url, bool forced)
{
    if (url.isEmpty())
        co_return false;
    bool failed = false;
    try {
        // Only what this system can hand over is fetched; anything else is a page for the browser.
        if (endsWithAny(url, {".deb", ".AppImage", ".zip"}))
            co_return co_await _downloadAndInstall(url, forced);
        OutsideUrl::open(url);
    } catch (const std::exception &) {
        failed = true;
    }
    if (failed)
        co_await showErrorDialog(t("update_service.download_error_title"), t("update_service.download_error_message"));
    co_return false;
}

QCoro::Task<bool> UpdateService::_downloadAndInstall(QString url, bool forced)
{
    QPointer<UpdateService> self(this);
    isDownloading.set(true);
    downloadProgress.set(0.0);
    std::function<void()> closeProgress = [] {};
    if (updatePromptsShown().showProgress)
        closeProgress = updatePromptsShown().showProgress(downloadProgress);

    QString error;
    QString path;
    bool written = false;
    try {
        // Only over https: the address comes from the update description, and an
        // http or file address would let anyone on the way choose the installer.
        if (QUrl(url).scheme().toLower() != QLatin1String("https"))
            throw std::runtime_error(("refused a download that is not over https: " + url.left(200)).toStdString());
        const QString folder = downloadFolder();
        prepareDownloadFolder(folder);
        path = folder + QLatin1Char('/') + url.split(QLatin1Char('/')).last();
        qCInfo(lcUpdate).noquote() << "Downloading from: " + url + " to: " + path;

        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("cannot write " + path + ": " + file->errorString()).toStdString());
        written = true;
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(kStallTimeoutMs);
        if (!m_http) // made at the first download, not with the service
            m_http = new TrustedNetworkAccessManager(this);
        QNetworkReply *reply = m_http->get(request);
        auto writeFailed = std::make_shared<bool>(false);
        auto tooLarge = std::make_shared<bool>(false);
        auto total = std::make_shared<qint64>(-1);
        const qint64 limit = maxDownloadBytes;
        // An announced length past the limit is refused before any byte is written.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, limit] {
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > limit) {
                *tooLarge = true;
                reply->abort();
            }
        });
        // Hashed as it streams, a chunk at a time: no pass over the whole file blocks the window.
        auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        QObject::connect(reply, &QIODevice::readyRead, reply, [reply, file, writeFailed, tooLarge, hash, limit] {
            if (*writeFailed || *tooLarge)
                return;
            const QByteArray chunk = reply->read(std::min(reply->bytesAvailable(), limit + 1 - file->pos()));
            if (file->pos() + chunk.size() > limit) {
                *tooLarge = true;
                reply->abort();
                return;
            }
            hash->addData(chunk);
            if (file->write(chunk) != chunk.size()) {
                *writeFailed = true;
                reply->abort();
            }
        });
        // The whole download keeps to a least average rate after its grace: its
        // end comes by then, however the bytes are spread.
        auto tooSlow = std::make_shared<bool>(false);
        auto *pace = new QTimer(reply);
        QElapsedTimer started;
        started.start();
        QObject::connect(
            pace, &QTimer::timeout, reply,
            [reply, file, tooSlow, started, grace = rateGraceMs, rate = std::max<qint64>(1, minimumBytesPerSecond)] {
                if (started.elapsed() > grace + file->pos() * 1000 / rate) {
                    *tooSlow = true;
                    reply->abort();
                }
            });
        pace->start(std::min(1000, std::max(100, rateGraceMs / 4)));
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [self, total](qint64 received, qint64 size) {
                             if (size <= 0 || !self)
                                 return;
                             *total = size;
                             self->downloadProgress.set(double(received) / double(size));
                         });
        co_await reply;
        if (!*tooLarge && !*writeFailed) {
            const QByteArray rest = reply->read(std::min(reply->bytesAvailable(), limit + 1 - file->pos()));
            if (file->pos() + rest.size() > limit) {
                *tooLarge = true;
            } else {
                hash->addData(rest);
                if (file->write(rest) != rest.size())
                    *writeFailed = true;
            }
        }
        const QNetworkReply::NetworkError status = reply->error();
        const QString statusText = reply->errorString();
        const qint64 expected = reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                                    ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                                    : *total;
        reply->deleteLater();
        // The last buffered bytes fail here, not in write(), when the disk is full.
        if (!*writeFailed && !file->flush())
            *writeFailed = true;
        file->close();
        if (*writeFailed)
            throw std::runtime_error(("cannot write " + path + ": " + file->errorString()).toStdString());
        if (*tooLarge)
            throw std::runtime_error(QStringLiteral("the download is larger than %1 bytes").arg(limit).toStdString());
        if (*tooSlow)
            throw std::runtime_error(QStringLiteral("the download is slower than %1 bytes a second")
                                         .arg(minimumBytesPerSecond)
                                         .toStdString());
        if (status != QNetworkReply::NoError) {
            QFile::remove(path);
            throw std::runtime_error(statusText.toStdString());
        }
        closeProgress();
        if (!QFileInfo::exists(path)) {
            qCInfo(lcUpdate).noquote() << "Downloaded file does not exist: " + path;
            if (self)
                self->isDownloading.set(false);
            co_return false;
        }
        verifyDownload(path, expected, QString::fromLatin1(hash->result().toHex()));
    } catch (const std::exception &e) {
        error = QString::fromStdString(e.what());
        // No partial installer stays behind, whatever failed after it was opened.
        if (written)
            QFile::remove(path);
    }
    if (!error.isEmpty()) {
        closeProgress();
        co_await showErrorDialog(t("update_service.download_error_title"), QStringLiteral("Error: ") + error);
        if (self)
            self->isDownloading.set(false);
        co_return false;
    }
    qCInfo(lcUpdate).noquote() << QStringLiteral("File downloaded successfully: %1 (%2 bytes)").arg(path).arg(QFileInfo(path).size());
    if (!self)
        co_return false;
    const bool installed = co_await self->_installUpdate(path, forced);
    if (self)
        self->isDownloading.set(false);
    co_return installed;
}

QString UpdateService::downloadFolder()
{
    // The user's own cache, not the shared temporary folder, where another account
    // could take the name first and block every update.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quorvix/updates");
}

QCoro::Task<bool> UpdateService::_installUpdate(QString path, bool forced)
{
    // The installer is handed to the desktop (a .deb opens in the package
    // installer, which asks the user); an AppImage would run if opened, so its
    // folder is shown instead. Nothing downloaded is executed from here.
    QUrl target;
    const bool archive = path.endsWith(QLatin1String(".zip"));
    if (path.endsWith(QLatin1String(".deb")))
        target = QUrl::fromLocalFile(path);
    else if (path.endsWith(QLatin1String(".AppImage")) || archive)
        target = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    else
        co_return false;

    QString failure;
    if (archive) {
        // Unpacked beside the archive; the folder is then shown, as for an AppImage.
        try {
            const QStringList files = co_await SafeUnzip::extractInto(path, target.toLocalFile());
            qCInfo(lcUpdate).noquote() << QStringLiteral("Unzipped %1 files into %2").arg(files.size()).arg(target.toLocalFile());
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    // Only a program that took the file counts: the desktop answers the opener's start alone.
    if (failure.isEmpty() && !co_await engine::UrlLauncher::openLocalAndWait(target.toLocalFile())) {
        failure = QStringLiteral("no application opens ") + target.toLocalFile();
        // A package nobody opened is shown in its folder, to be opened by hand; the app stays.
        if (!archive && target.toLocalFile() == path)
            co_await engine::UrlLauncher::openLocalAndWait(QFileInfo(path).absolutePath());
    }
    qCInfo(lcUpdate).noquote() << QStringLiteral("Open installer result: %1").arg(failure.isEmpty() ? QStringLiteral("opened") : failure);
    if (!failure.isEmpty()) {
        co_await showErrorDialog(t("update_service.install_error"), QStringLiteral("Error: ") + failure);
        co_return false;
    }
    if (archive)
        co_return true;

    if (updatePromptsShown().installReady)
        co_await updatePromptsShown().installReady(forced);
    co_return true;
}

QCoro::Task<> UpdateService::_exitApp()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    if (exitHook()) {
        exitHook()(0);
        co_return;
    }
    // Ends at once, as a forced update requires; preferences are already on disk.
    std::fflush(nullptr);
    std::_Exit(0);
}

QCoro::Task<> UpdateService::_checkAlertMessage()
{
    const qint64 alertId = Setting::alertId.get();
    if (alertId <= Setting::currentAlertId.get())
        co_return;
    Setting::currentAlertId.set(alertId);
    co_await _showAlertMessage(alertId);
}

QCoro::Task<> UpdateService::_showAlertMessage(qint64 alertId)
{
    const QString url = Setting::defaultConfigBaseUrl.get() +
                        QStringLiteral("/kestro/help/alert.txt");
    if (updatePromptsShown().alert)
        co_await updatePromptsShown().alert(url, alertId);
}

QCoro::Task<> UpdateService::_checkNoticMessage()
{
    const qint64 noticeId = Setting::noticeId.get();
    const QString notice = Setting::lastNotice.get();
    if (noticeId <= Setting::currentNoticeId.get() || notice.size() <= 4)
        co_return;
    Setting::currentNoticeId.set(noticeId);
    try {
        co_await NotificationService::instance().showNotification(notice, QStringLiteral("notice"), t("Quorvix"));
    } catch (const std::exception &e) {
        qCWarning(lcUpdate).noquote() << "notice not shown: " + QString::fromStdString(e.what());
    }
}
