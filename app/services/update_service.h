#pragma once
// Offers newer versions of the app, downloads the installer and opens it, and
// shows the remote alert (a Markdown document) and notice (a desktop
// notification). Versions, alerts and notices arrive as preferences written by
// the remote configuration; nothing else is fetched to decide.
#include "engine/observable.h"
#include "engine/registry.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class QNetworkAccessManager;

// What the update service shows. The dialogs are the screens' (updatePrompts() in
// dialogs/update_dialog.h), which the app sets before it makes the service: the
// service sits below them and needs no Qt Widgets. One left unset shows nothing;
// without an offer, nothing is offered.
struct UpdatePrompts {
    // The offer of a version: "update", "later" or "close".
    std::function<QCoro::Task<QString>(QString title, QString version, QString description)> offer;
    // Shows the download's progress; the function returned closes it (again is harmless).
    std::function<std::function<void()>(engine::Observable<double> &progress)> showProgress;
    std::function<QCoro::Task<>(QString title, QString text)> error;
    // The installer was handed to the desktop; forced adds that the app is closing.
    std::function<QCoro::Task<>(bool forced)> installReady;
    // The remote alert: the Markdown document at documentUrl, cached under alertId.
    std::function<QCoro::Task<>(QString documentUrl, qint64 alertId)> alert;
};

class UpdateService : public engine::Service {
    Q_OBJECT
public:
    static constexpr int kFirstCheckMs = 1000;
    static constexpr int kSecondCheckMs = 21600 * 1000;
    // A download that receives nothing for this long fails instead of keeping
    // the uncloseable progress dialog up for ever.
    static constexpr int kStallTimeoutMs = 60000;
    // Nor may it trickle, a byte now and then keeping that timer from firing:
    // past its first kStallTimeoutMs it must have kept to this rate on average,
    // so however long the body, the wait has an end.
    static constexpr qint64 kMinimumBytesPerSecond = 16 * 1024;
    // An installer is some tens of MB: a body past this (an endless one, say) is
    // refused before it fills the disk.
    static constexpr qint64 kMaxDownloadBytes = qint64(1) << 30;

    explicit UpdateService(QObject *parent = nullptr);
    ~UpdateService() override;

    void onInit() override;

    QCoro::Task<bool> isNeedUpdate();
    QCoro::Task<> checkForUpdates();
    QCoro::Task<bool> downloadAndInstallUpdate(QString url, bool forced);

    bool updateShown = false;
    qint64 maxDownloadBytes = kMaxDownloadBytes; // tests lower it
    qint64 minimumBytesPerSecond = kMinimumBytesPerSecond; // and these
    int rateGraceMs = kStallTimeoutMs;
    engine::Observable<double> downloadProgress{0.0};
    engine::Observable<bool> isDownloading{false};

    // Throws std::invalid_argument on a component that is not a decimal number.
    static bool _isNewerVersion(const QString &current, const QString &other);
    // Throws std::runtime_error when the machine's architecture cannot be read.
    static QString _buildDownloadUrl(QString base);
    // The folder installers are downloaded into.
    static QString downloadFolder();

    QCoro::Task<> _showUpdateDialog(QString title, QString version, QString description, QString url, bool forced);
    QCoro::Task<bool> _downloadAndInstall(QString url, bool forced);
    QCoro::Task<bool> _installUpdate(QString path, bool forced);
    QCoro::Task<> _exitApp();
    QCoro::Task<> _checkAlertMessage();
    QCoro::Task<> _showAlertMessage(qint64 alertId);
    QCoro::Task<> _checkNoticMessage();

    // Tests end nothing: the hook receives the exit code instead.
    using ExitHook = std::function<void(int)>;
    static void setExitHook(ExitHook hook);
    // For every update service of the process.
    static void setPrompts(UpdatePrompts prompts);

private:
    void _runChecks();

    QNetworkAccessManager *m_http = nullptr;
};
