#include "utils/endpoints.h"

#include "engine/outside_json.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

struct Endpoint {
    const char *name;
    const char *defaultValue;
};

// Built-in defaults. Each area keeps its rows together; add rows only to your own area.
constexpr Endpoint kEndpoints[] = {
    // --- account backend and remote configuration
    // The main sign-in base address (default of the preference "authApiBaseUrlMain").
    {"supabaseUrl", "https://api.quorvix.net"},
    // The backend's public key in the clear; while empty it is unscrambled from the
    // Base64 data below with the scrambling key (byte i XOR key byte i mod 27).
    {"supabaseAnonKey", ""},
    {"supabaseAnonKeyData",
     "NA99RQMpDAd1Gik7NBcrXStKe0N7WH1eBjpoZz9cXTk4LCQDXQYLKx0BXyhKfVl4Tks8XABFPBoDZAgZBg1XJQ47CwILDz1LBlV6XhsOLREVGB9A"
     "RAIDVh1gICpEKAAkGQcRBll+dWUbPCFwODldaFIjFTsIPCcZUyAmLRZqX2YGVWwiUzRLEEd6eSgXIgRrBC46UUMlCCFZcEpKehsqVjVIZTsDZAVc"
     "QiNABjM7KQYIWlxOVlVVAWE9LCxgNUAH"},
    {"supabaseAnonKeyScrambleKey", "Qv7-anon:scramble#2026/key!"},
    // Candidate sign-in hosts, joined by ";" (default of the preference of the same name).
    {"authApiBaseUrlList",
     "https://api.quorvix.net;https://api2.quorvix.net;https://api3.quorvix.net;"
     "https://api.quorvix.org;https://api2.quorvix.org;https://api3.quorvix.org"},
    // The e-mail confirmation site (default of the preference "emailVerifyUrl").
    {"emailVerifyUrl", "https://account.quorvix.net"},
    {"defaultConfigBaseUrl", "https://config.quorvix.net"},
    {"backupConfigBaseUrl", "https://cdn.quorvix.net/new"},
    // The probe of a server domain; "{domain}" stands for the domain.
    {"serverDomainProbeUrl", "https://img.{domain}/images/cancel.png"},
    // Milliseconds an account call may take in all, from the user's click: a
    // sign-in with its status check, device record and account refresh; an
    // e-mail or password change; any other call to the backend.
    {"accountCallBoundMs", "30000"},
    // Milliseconds the device records' public-address lookups may take together;
    // past it the record carries the loopback address.
    {"addressLookupBoundMs", "10000"},
    // --- exit-address lookups, geo-IP, IP echo and DNS over HTTPS
    {"getipurldefault", "http://ip-api.com/json"},
    {"getipurlsimple", "http://ip-api.com/json"},
    {"ipEchoUrl1", "https://api.ipify.org/?format=json"},
    {"ipEchoUrl2", "https://ipinfo.io/ip"},
    {"ipEchoUrl3", "https://www.cloudflare.com/cdn-cgi/trace"},
    {"ipEchoUrl4", "https://ipecho.net/plain"},
    {"ipEchoUrl5", "https://icanhazip.com/"},
    {"geoIpUrl1", "https://ipinfo.io/"},
    {"geoIpUrl2", "https://freeipapi.com/api/json"},
    {"geoIpUrl3", "https://ipapi.co/json"},
    // Resolvers separated by ";" (the preference of the same name keeps this form).
    {"dns_servers", "https://223.5.5.5/resolve;https://8.8.8.8/resolve;https://8.8.4.4/resolve"},
    // --- location lists of the residential pools
    {"resCountryListBase", "https://locations.quorvix.net"},
    // --- help documents
    {"helpDocBase", "https://help.quorvix.net"},
    // --- downloads and updates
    {"downloadBase", "https://download.quorvix.net"},
    // --- speed test
    {"speedTestUrl", "https://speed.quorvix.net/100MB.bin"},
    // --- the iOS configuration page (default of the preference of the same name)
    {"iosXrayUrl", "https://ios.quorvix.net/app/ios/"},
    // --- screens: the maker's web site (home page, "/download", "/terms", "/privacy")
    {"makerWebSite", "https://www.quorvix.net"},
    // --- deployment keys that were built in
    {"deviceIdScrambleKey", "Qv7rX2m9"},
};

QString envName(const QString &name) { return QStringLiteral("QUORVIX_ENDPOINT_") + name.toUpper(); }

QJsonObject overridesFile()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile file(dir + QStringLiteral("/Quorvix/endpoints.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = engine::parseOutsideJsonDocument(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// With QUORVIX_ENDPOINTS_OFFLINE set (the tests set it), a built-in address that
// nothing overrides points at a closed loopback port instead of the outside
// world, so a test that forgets an endpoint fails fast and reaches nobody.
QString offline(const QString &value)
{
    // The original host stays in the path, so the addresses of a list stay
    // distinct. By hand: the start runs no regular expression otherwise.
    QStringList items = value.split(QLatin1Char(';'));
    for (QString &item : items) {
        const QString trimmed = item.trimmed();
        qsizetype rest = -1;
        for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")})
            if (trimmed.startsWith(scheme))
                rest = scheme.size();
        if (rest >= 0)
            item = QStringLiteral("http://127.0.0.1:9/") + trimmed.mid(rest);
    }
    return items.join(QLatin1Char(';'));
}

} // namespace

QString Endpoints::get(const QString &name)
{
    const QString env = qEnvironmentVariable(envName(name).toLatin1().constData());
    if (!env.isEmpty())
        return env;
    const QJsonObject file = overridesFile();
    if (file.value(name).isString())
        return file.value(name).toString();
    for (const Endpoint &e : kEndpoints) {
        if (name == QLatin1String(e.name)) {
            const QString value = QString::fromUtf8(e.defaultValue);
            return qEnvironmentVariableIsSet("QUORVIX_ENDPOINTS_OFFLINE") ? offline(value) : value;
        }
    }
    return {};
}

QStringList Endpoints::list(const QString &name)
{
    QStringList out;
    for (const QString &item : get(name).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            out.append(item.trimmed());
    return out;
}

QStringList Endpoints::names()
{
    QStringList out;
    for (const Endpoint &e : kEndpoints)
        out.append(QString::fromLatin1(e.name));
    return out;
}
