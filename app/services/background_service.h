#pragma once
// Keeps the settings in step with the maker's configuration service and picks
// the hosts the app talks to: downloads the remote configuration document at
// start and on a timer (the base URL, then the backup) and writes each entry
// into the preference store as text; probes the sign-in hosts and the server
// domains once per start unless the user chose one by hand; gives the control
// panel the scrolling notice.
#include "utils/remote_config.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

class BackgroundService : public QObject {
    Q_OBJECT
public:
    static BackgroundService &instance();

    // Starts the download, the two probes (side by side, not awaited) and the timer;
    // does nothing while running.
    QCoro::Task<> start();
    void stop();
    bool running() const { return m_running; }
    // A configuration is available (stored by this or an earlier run).
    bool configReady() const { return m_configReady; }

    // One download: the base URL, then the backup; failures are printed, never raised.
    QCoro::Task<> doDownloadConfig();
    // Stores the entries of an accepted document ("status" or "result" the number 1).
    // Raises std::runtime_error for a malformed "configs" (entries before it stay stored).
    // A download does the same on a worker: read, compared and saved off the UI thread.
    bool processConfig(const nlohmann::json &document);
    // Keys that choose a program or a local file, or bound what peers on the
    // network may write to the user's disk. Only the user sets them: the remote
    // configuration can set any other key, so it never writes these.
    static QStringList localOnlyKeys();
    bool isModelsExist() const;
    // The notice to scroll, or the empty text.
    QString getScrollingNoticeMessage();

    // "config_check_interval" in minutes; 0 or less means the default, 60.
    static int configCheckIntervalMinutes();
    static bool _isPngImage(const QByteArray &bytes);
    // "<base>/kestro/cfgmac.json"
    static QString configUrl(const QString &baseUrl);
    // The probe address of a server domain (endpoint "serverDomainProbeUrl").
    static QString serverDomainProbeUrl(const QString &domain);

    static constexpr int kProbeTimeoutMs = 20000;
    static constexpr int kDownloadTimeoutMs = 30000;
    static constexpr qint64 kNoticeShowMs = 7200000;
    // The configuration is some KB; anything past this is refused unread.
    static constexpr qint64 kMaxConfigBytes = 4 << 20;
    static constexpr int kPngSignatureBytes = 8;

Q_SIGNALS:
    void configReadyChanged(bool ready);
    // One pass of each start-up task is over (for tests and the home page).
    void configurationChecked();
    void authUrlChecked();
    void serverDomainChecked();

private:
    BackgroundService();
    QCoro::Task<> _checkConfiguration();
    QCoro::Task<> _checkAndGetBestAuthUrl();
    QCoro::Task<> _checkAndGetBestServerDomain();
    QCoro::Task<bool> _downloadFrom(QString baseUrl);
    QCoro::Task<bool> _authUrlAnswers(QString baseUrl);
    QCoro::Task<bool> _serverDomainAnswers(QString domain);
    using Probe = QCoro::Task<bool> (BackgroundService::*)(QString);
    // The current host when it answers, else the first listed one that does, else the first listed.
    QCoro::Task<QString> _firstAnswering(QString current, QStringList list, Probe probe);
    // What the store was given of a document (a reading's outcome): false when it
    // was refused; raises for a malformed one.
    bool _takeStored(RemoteConfig::Reading::Outcome outcome, const QString &error, bool saved);
    void _finishInitialize();
    void setConfigReady(bool ready);
    // Made at the first request, not with the service.
    QNetworkAccessManager *client();

    std::unique_ptr<QNetworkAccessManager> m_client;
    QTimer m_timer;
    bool m_running = false;
    bool m_configReady = false;
};
