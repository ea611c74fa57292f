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

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// What the launcher shows. The dialogs are the screens' (browserPrompts() in
// dialogs/browser_profile_dialog.h), which the app sets before its first
// launch: the launcher sits below them and needs no Qt Widgets. One left unset
// shows nothing, and a screen is never shown without `shown`.
struct BrowserPrompts {
    // Whether the calling screen is shown: dialogs and messages appear only then.
    std::function<bool(const QObject *screen)> shown;
    // The exit country's locale, found through the proxy while a modal dialog shows progress.
    std::function<QCoro::Task<QVariantMap>(int socksPort)> findLocale;
    std::function<void()> browserNotFound;
    // A browser that did not start, with the error.
    std::function<void(const QString &error)> launchFailed;
};

class ChromiumLaunch {
public:
    // The context is the calling screen: dialogs and messages appear only while it is shown.
    static QCoro::Task<void> launch(QPointer<QObject> context, ServerRecord server);
    static QCoro::Task<void> launchDirect(QPointer<QObject> context);
    static QCoro::Task<void> launchWebProxy(QPointer<QObject> context);
    // For every launch of the process.
    static void setPrompts(BrowserPrompts prompts);

    // The first browser program found, or the empty text.
    static QString findChrome();

    // {"language", "timezone", "country_code"} for a flag or country code (trimmed, upper-cased).
    static QVariantMap _getLocaleFromFlag(const QString &flag);
    static QString _buildAcceptLanguages(const QString &tag);
    // The exit country's locale, found through the proxy while a modal dialog shows progress.
    static QCoro::Task<QVariantMap> _showInitDialog(QPointer<QObject> context, int socksPort);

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
