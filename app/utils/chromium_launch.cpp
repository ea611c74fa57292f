#include "utils/chromium_launch.h"

#include "utils/common_util.h"
#include "utils/json_store_file.h"
#include "utils/log_categories.h"
#include "utils/service_ports.h"
#include "utils/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cerrno>

using nlohmann::ordered_json;

namespace {

struct LocaleRow {
    const char *key;
    const char *language;
    const char *timezone;
};

constexpr LocaleRow kLocales[] = {
    {"US", "en-US", "America/New_York"},
    {"GB", "en-GB", "Europe/London"},
    {"AU", "en-AU", "Australia/Sydney"},
    {"CA", "en-CA", "America/Toronto"},
    {"JP", "ja-JP", "Asia/Tokyo"},
    {"KR", "ko-KR", "Asia/Seoul"},
    {"DE", "de-DE", "Europe/Berlin"},
    {"FR", "fr-FR", "Europe/Paris"},
    {"IT", "it-IT", "Europe/Rome"},
    {"ES", "es-ES", "Europe/Madrid"},
    {"NL", "nl-NL", "Europe/Amsterdam"},
    {"RU", "ru-RU", "Europe/Moscow"},
    {"BR", "pt-BR", "America/Sao_Paulo"},
    {"PT", "pt-PT", "Europe/Lisbon"},
    {"MX", "es-MX", "America/Mexico_City"},
    {"AR", "es-AR", "America/Argentina/Buenos_Aires"},
    {"IN", "en-IN", "Asia/Kolkata"},
    {"SG", "en-SG", "Asia/Singapore"},
    {"HK", "zh-HK", "Asia/Hong_Kong"},
    {"TW", "zh-TW", "Asia/Taipei"},
    {"CN", "zh-CN", "Asia/Shanghai"},
    {"SE", "sv-SE", "Europe/Stockholm"},
    {"NO", "nb-NO", "Europe/Oslo"},
    {"DK", "da-DK", "Europe/Copenhagen"},
    {"FI", "fi-FI", "Europe/Helsinki"},
    {"PL", "pl-PL", "Europe/Warsaw"},
    {"TR", "tr-TR", "Europe/Istanbul"},
    {"TH", "th-TH", "Asia/Bangkok"},
    {"VN", "vi-VN", "Asia/Ho_Chi_Minh"},
    {"ID", "id-ID", "Asia/Jakarta"},
    {"MY", "ms-MY", "Asia/Kuala_Lumpur"},
    {"PH", "en-PH", "Asia/Manila"},
    {"UA", "uk-UA", "Europe/Kiev"},
    {"CH", "de-CH", "Europe/Zurich"},
    {"AT", "de-AT", "Europe/Vienna"},
    {"BE", "nl-BE", "Europe/Brussels"},
    {"NZ", "en-NZ", "Pacific/Auckland"},
    {"ZA", "en-ZA", "Africa/Johannesburg"},
    {"IL", "he-IL", "Asia/Jerusalem"},
    {"AE", "ar-AE", "Asia/Dubai"},
    {"SA", "ar-SA", "Asia/Riyadh"},
    {"CZ", "cs-CZ", "Europe/Prague"},
    {"HU", "hu-HU", "Europe/Budapest"},
    {"RO", "ro-RO", "Europe/Bucharest"},
    {"GR", "el-GR", "Europe/Athens"},
    {"MO", "zh-MO", "Asia/Macau"},
    {"UN", "en-US", "America/New_York"},
    {"BG", "bg-BG", "Europe/Sofia"},
    {"RS", "sr-RS", "Europe/Belgrade"},
    {"HR", "hr-HR", "Europe/Zagreb"},
    {"SK", "sk-SK", "Europe/Bratislava"},
    {"SI", "sl-SI", "Europe/Ljubljana"},
    {"LT", "lt-LT", "Europe/Vilnius"},
    {"LV", "lv-LV", "Europe/Riga"},
    {"EE", "et-EE", "Europe/Tallinn"},
    {"BA", "bs-BA", "Europe/Sarajevo"},
    {"MK", "mk-MK", "Europe/Skopje"},
    {"MD", "ro-MD", "Europe/Chisinau"},
    {"LU", "fr-LU", "Europe/Luxembourg"},
    {"IE", "en-IE", "Europe/Dublin"},
    {"IS", "is-IS", "Atlantic/Reykjavik"},
    {"CL", "es-CL", "America/Santiago"},
    {"CO", "es-CO", "America/Bogota"},
    {"PE", "es-PE", "America/Lima"},
    {"EC", "es-EC", "America/Guayaquil"},
    {"EG", "ar-EG", "Africa/Cairo"},
    {"NG", "en-NG", "Africa/Lagos"},
    {"KE", "en-KE", "Africa/Nairobi"},
    {"MA", "ar-MA", "Africa/Casablanca"},
    {"TN", "ar-TN", "Africa/Tunis"},
    {"GH", "en-GH", "Africa/Accra"},
    {"PK", "ur-PK", "Asia/Karachi"},
    {"BD", "bn-BD", "Asia/Dhaka"},
    {"LK", "si-LK", "Asia/Colombo"},
    {"NP", "ne-NP", "Asia/Kathmandu"},
    {"MM", "my-MM", "Asia/Rangoon"},
    {"KH", "km-KH", "Asia/Phnom_Penh"},
    {"LA", "lo-LA", "Asia/Vientiane"},
    {"MN", "mn-MN", "Asia/Ulaanbaatar"},
    {"KZ", "kk-KZ", "Asia/Almaty"},
    {"UZ", "uz-UZ", "Asia/Tashkent"},
    {"GE", "ka-GE", "Asia/Tbilisi"},
    {"AM", "hy-AM", "Asia/Yerevan"},
    {"AZ", "az-AZ", "Asia/Baku"},
    {"IQ", "ar-IQ", "Asia/Baghdad"},
    {"IR", "fa-IR", "Asia/Tehran"},
    {"JO", "ar-JO", "Asia/Amman"},
    {"LB", "ar-LB", "Asia/Beirut"},
    {"QA", "ar-QA", "Asia/Qatar"},
    {"KW", "ar-KW", "Asia/Kuwait"},
    {"BH", "ar-BH", "Asia/Bahrain"},
    {"OM", "ar-OM", "Asia/Muscat"},
};

const char *const kFallbackLanguage = "en-US";
const char *const kFallbackTimezone = "America/New_York";

BrowserPrompts &browserPrompts()
{
    static BrowserPrompts shown;
    return shown;
}

bool onDisplay(const QPointer<QObject> &context) { return context && browserPrompts().shown && browserPrompts().shown(context); }

QString chromeFolder(const QString &name)
{
    const QString path = CommonUtil::getMydataDirectory() + QStringLiteral("/chrome/") + name;
    QDir().mkpath(path);
    return path;
}

// A JSON object file, or an empty object when it is missing or does not decode to one.
ordered_json readObject(const QString &path)
{
    const JsonStoreFile::ReadResult r = JsonStoreFile::read(path);
    return r.state == JsonStoreFile::ReadState::Ok && r.value.is_object() ? r.value : ordered_json::object();
}

bool writeJson(const QString &path, const ordered_json &value)
{
    try {
        JsonStoreFile::writeAtomically(path, value);
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcBrowser).noquote() << e.what();
        return false;
    }
}

QString printable(const QStringList &args) { return QLatin1Char('[') + args.join(QStringLiteral(", ")) + QLatin1Char(']'); }

// Starts the browser unless the profile's last one still runs (then it is brought forward).
void startOrActivate(const QPointer<QObject> &context, const QString &program, const QString &profileDir,
                     const QStringList &args, const QProcessEnvironment &env, QHash<QString, qint64> &pids)
{
    const qint64 known = pids.value(profileDir, 0);
    if (known > 0 && ChromiumLaunch::_isPidRunning(known)) {
        ChromiumLaunch::_activateWindow(known);
        return;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        qCWarning(lcBrowser).noquote() << "cannot start the browser:" << process.errorString();
        if (onDisplay(context) && browserPrompts().launchFailed)
            browserPrompts().launchFailed(process.errorString());
        return;
    }
    pids.insert(profileDir, pid);
}

} // namespace

QHash<QString, qint64> &ChromiumLaunch::_profilePids()
{
    static QHash<QString, qint64> pids;
    return pids;
}

qint64 ChromiumLaunch::profilePid(const QString &profileDir) { return _profilePids().value(profileDir, 0); }

QString ChromiumLaunch::findChrome()
{
    const QString configured = Setting::chromePath.get().trimmed();
    if (!configured.isEmpty()) {
        const QFileInfo info(configured);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    for (const char *path : {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
                             "/Applications/Chromium.app/Contents/MacOS/Chromium"}) {
        if (QFileInfo(QString::fromUtf8(path)).isExecutable())
            return QString::fromUtf8(path);
    }
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QVariantMap ChromiumLaunch::_getLocaleFromFlag(const QString &flag)
{
    const QString key = flag.trimmed().toUpper();
    QString language = QString::fromLatin1(kFallbackLanguage);
    QString timezone = QString::fromLatin1(kFallbackTimezone);
    for (const LocaleRow &row : kLocales) {
        if (key == QLatin1String(row.key)) {
            language = QString::fromLatin1(row.language);
            timezone = QString::fromLatin1(row.timezone);
            break;
        }
    }
    return {{QStringLiteral("language"), language}, {QStringLiteral("timezone"), timezone},
            {QStringLiteral("country_code"), key}};
}

QString ChromiumLaunch::_buildAcceptLanguages(const QString &tag)
{
    const QString primary = tag.section(QLatin1Char('-'), 0, 0).toLower();
    if (primary == QLatin1String("en"))
        return tag == QLatin1String("en-US") ? QStringLiteral("en-US,en") : tag + QStringLiteral(",en-US,en");
    if (tag == QLatin1String("zh-TW") || tag == QLatin1String("zh-HK") || tag == QLatin1String("zh-MO"))
        return tag + QStringLiteral(",zh,zh-CN,en-US,en");
    return tag + QLatin1Char(',') + primary + QStringLiteral(",en-US,en");
}

QString ChromiumLaunch::profileFolderFor(const ServerRecord &server)
{
    // The id comes from the catalogue (remote data): only a plain name may become a folder.
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z_-]+$"));
    const QString id = server.value(QStringLiteral("id")).toString();
    return plain.match(id).hasMatch() ? id : QStringLiteral("default");
}

QString ChromiumLaunch::_getConfigPath(const QString &profileDir)
{
    return profileDir + QStringLiteral("/Quorvix_config.json");
}

std::optional<QVariantMap> ChromiumLaunch::_readConfig(const QString &profileDir)
{
    const JsonStoreFile::ReadResult r = JsonStoreFile::read(_getConfigPath(profileDir));
    if (r.state != JsonStoreFile::ReadState::Ok || !r.value.is_object())
        return std::nullopt;
    const ordered_json language = r.value.value("language", ordered_json(kFallbackLanguage));
    const ordered_json timezone = r.value.value("timezone", ordered_json(kFallbackTimezone));
    if (!language.is_string() || !timezone.is_string())
        return std::nullopt;
    return QVariantMap{{QStringLiteral("language"), QString::fromStdString(language.get<std::string>())},
                       {QStringLiteral("timezone"), QString::fromStdString(timezone.get<std::string>())}};
}

bool ChromiumLaunch::_writeConfig(const QString &profileDir, const QVariantMap &config)
{
    ordered_json object = ordered_json::object();
    object["language"] = config.value(QStringLiteral("language")).toString().toStdString();
    object["timezone"] = config.value(QStringLiteral("timezone")).toString().toStdString();
    object["country_code"] = config.value(QStringLiteral("country_code")).toString().toStdString();
    QFile file(_getConfigPath(profileDir));
    const std::string text = object.dump(2);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        qCWarning(lcBrowser).noquote() << "cannot write the profile configuration:" << file.errorString();
        return false;
    }
    return true;
}

bool ChromiumLaunch::_writeProfilePreferences(const QString &profileDir, const QString &language)
{
    const QString defaultDir = profileDir + QStringLiteral("/Default");
    if (!QDir().mkpath(defaultDir))
        return false;
    const QString prefsPath = defaultDir + QStringLiteral("/Preferences");
    ordered_json prefs = readObject(prefsPath);
    prefs["intl"] = ordered_json{{"accept_languages", _buildAcceptLanguages(language).toStdString()},
                                 {"selected_languages", language.toStdString()}};
    if (!writeJson(prefsPath, prefs))
        return false;

    const QString statePath = profileDir + QStringLiteral("/Local State");
    ordered_json state = readObject(statePath);
    ordered_json intl = state.contains("intl") && state["intl"].is_object() ? state["intl"] : ordered_json::object();
    intl["app_locale"] = language.toStdString();
    state["intl"] = intl;
    return writeJson(statePath, state);
}

void ChromiumLaunch::_clearProfileLanguage(const QString &profileDir)
{
    const QString prefsPath = profileDir + QStringLiteral("/Default/Preferences");
    const JsonStoreFile::ReadResult prefs = JsonStoreFile::read(prefsPath);
    if (prefs.state == JsonStoreFile::ReadState::Ok && prefs.value.is_object()) {
        ordered_json value = prefs.value;
        value.erase("intl");
        writeJson(prefsPath, value);
    }
    const QString statePath = profileDir + QStringLiteral("/Local State");
    const JsonStoreFile::ReadResult state = JsonStoreFile::read(statePath);
    if (state.state == JsonStoreFile::ReadState::Ok && state.value.is_object()) {
        ordered_json value = state.value;
        if (value.contains("intl") && value["intl"].is_object()) {
            value["intl"].erase("app_locale");
            if (value["intl"].empty())
                value.erase("intl");
        }
        writeJson(statePath, value);
    }
}

bool ChromiumLaunch::_isPidRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A browser that ended but was not yet reaped by its new parent is gone too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const auto close = text.lastIndexOf(')');
        if (close > 0 && text.size() > close + 2 && text.at(close + 2) == 'Z')
            return false;
    }
    return true;
}

void ChromiumLaunch::_activateWindow(qint64 pid)
{
#ifdef Q_OS_MACOS
    const QString script = QStringLiteral("tell application \"System Events\" to set frontmost of (first process whose unix id is %1) to true").arg(pid);
    QProcess::startDetached(QStringLiteral("osascript"), {QStringLiteral("-e"), script});
#else
    // X11 only; elsewhere the window system keeps the browser where it is.
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    QProcess::startDetached(xdotool, {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid),
                                      QStringLiteral("windowactivate")});
#endif
}

void ChromiumLaunch::setPrompts(BrowserPrompts shown) { browserPrompts() = std::move(shown); }

QCoro::Task<QVariantMap> ChromiumLaunch::_showInitDialog(QPointer<QObject> context, int socksPort)
{
    co_return co_await browserPrompts().findLocale(socksPort);
}

QCoro::Task<void> ChromiumLaunch::launch(QPointer<QObject> context, ServerRecord server)
{
    const int socksPort = ServicePorts::running().socks;
    const QString webrtcPolicy = Setting::chromeWebrtcPolicy.get();
    const bool proxyLanguage = Setting::enableProxyLang.get();
    const QString profileDir = chromeFolder(profileFolderFor(server));

    std::optional<QVariantMap> config = _readConfig(profileDir);
    if (!config) {
        if (Setting::useIpGetLang.get() != 1) {
            const QString flag = server.value(QStringLiteral("flagImg")).toString();
            config = _getLocaleFromFlag(server.contains(QStringLiteral("flagImg")) ? flag : QStringLiteral("us"));
        } else {
            if (!onDisplay(context) || !browserPrompts().findLocale)
                co_return;
            config = co_await _showInitDialog(context, socksPort);
        }
        if (!_writeConfig(profileDir, *config))
            co_return;
    }
    const QString language = config->value(QStringLiteral("language")).toString();
    const QString timezone = config->value(QStringLiteral("timezone")).toString();

    const QString program = findChrome();
    if (program.isEmpty()) {
        if (onDisplay(context) && browserPrompts().browserNotFound)
            browserPrompts().browserNotFound();
        co_return;
    }

    if (proxyLanguage) {
        if (!_writeProfilePreferences(profileDir, language))
            co_return;
    } else {
        _clearProfileLanguage(profileDir);
    }

    // Each value is one element of the argument vector; nothing passes through a shell.
    QStringList args{QStringLiteral("--user-data-dir=") + profileDir,
                     QStringLiteral("--proxy-server=socks5://127.0.0.1:") + QString::number(socksPort),
                     QStringLiteral("--webrtc-ip-handling-policy=") + webrtcPolicy};
    if (proxyLanguage)
        args << QStringLiteral("--lang=") + language;
    args << QStringLiteral("--no-first-run") << QStringLiteral("--no-default-browser-check")
         << QStringLiteral("--start-maximized");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (proxyLanguage) {
        const QString locale = QString(language).replace(QLatin1Char('-'), QLatin1Char('_')) + QStringLiteral(".UTF-8");
        env.insert(QStringLiteral("TZ"), timezone);
        env.insert(QStringLiteral("LANG"), locale);
        env.insert(QStringLiteral("LC_ALL"), locale);
    }
    qCInfo(lcBrowser).noquote() << QStringLiteral("  args : ") + printable(args);
    startOrActivate(context, program, profileDir, args, env, _profilePids());
}

namespace {

QCoro::Task<void> launchShared(QPointer<QObject> context, QString folder, QString proxyServer,
                               QHash<QString, qint64> *pids)
{
    const QString profileDir = chromeFolder(folder);
    const QString program = ChromiumLaunch::findChrome();
    if (program.isEmpty()) {
        if (onDisplay(context) && browserPrompts().browserNotFound)
            browserPrompts().browserNotFound();
        co_return;
    }
    const QStringList args{QStringLiteral("--user-data-dir=") + profileDir, QStringLiteral("--proxy-server=") + proxyServer,
                           QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                           QStringLiteral("--start-maximized")};
    startOrActivate(context, program, profileDir, args, QProcessEnvironment::systemEnvironment(), *pids);
}

} // namespace

QCoro::Task<void> ChromiumLaunch::launchDirect(QPointer<QObject> context)
{
    const qint64 port = Setting::directPort.get();
    co_await launchShared(context, QStringLiteral("direct"),
                          QStringLiteral("socks5://127.0.0.1:") + QString::number(port), &_profilePids());
}

QCoro::Task<void> ChromiumLaunch::launchWebProxy(QPointer<QObject> context)
{
    const qint64 port = ServicePorts::running().http;
    co_await launchShared(context, QStringLiteral("webproxy"),
                          QStringLiteral("http://127.0.0.1:") + QString::number(port), &_profilePids());
}
