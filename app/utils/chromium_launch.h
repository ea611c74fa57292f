#pragma once
// Starts a Chromium-family browser installed on the machine, detached, with a
// profile folder of its own under "chrome" in the app data folder: per server
// through the local SOCKS port with the exit country's language and time zone,
// or shared profiles for the direct inbound and for the local HTTP proxy. A
// profile whose browser still runs is brought to the front instead.
//
// The browser is the program of the preference "chrome_path" when that is an
// executable file, else the first of the usual install places and of chromium,
// chromium-browser and google-chrome on the PATH.
#include "utils/server_record.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ChromiumLaunch {
public:
    // The context is the calling screen: dialogs and messages appear only while it is shown.
    static QCoro::Task<void> launch(QPointer<QWidget> context, ServerRecord server);
    static QCoro::Task<void> launchDirect(QPointer<QWidget> context);
    static QCoro::Task<void> launchWebProxy(QPointer<QWidget> context);

    // The first browser program found, or the empty text.
    static QString findChrome();

    // {"language", "timezone", "country_code"} for a flag or country code (trimmed, upper-cased).
    static QVariantMap _getLocaleFromFlag(const QString &flag);
    static QString _buildAcceptLanguages(const QString &tag);
    // The exit country's locale, found through the proxy while a modal dialog shows progress.
    static QCoro::Task<QVariantMap> _showInitDialog(QPointer<QWidget> context, int socksPort);

    // The profile folder of a server: its id when that is a plain name ([0-9A-Za-z_-]+), else "default".
    static QString profileFolderFor(const ServerRecord &server);
    static QString _getConfigPath(const QString &profileDir);
    static std::optional<QVariantMap> _readConfig(const QString &profileDir);
    static bool _writeConfig(const QString &profileDir, const QVariantMap &config);
    static bool _writeProfilePreferences(const QString &profileDir, const QString &language);
    static void _clearProfileLanguage(const QString &profileDir);

    static bool _isPidRunning(qint64 pid);
    static void _activateWindow(qint64 pid);
    // The browser last started for a profile folder (full path), or 0.
    static qint64 profilePid(const QString &profileDir);

private:
    static QHash<QString, qint64> &_profilePids();
};
