#include "utils/endpoints.h"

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
    {"supabaseUrl", "https://api.quorvix.net"},
    {"supabaseAnonKey", "quorvix-public-anon-key"},
    {"defaultConfigBaseUrl", "https://config.quorvix.net"},
    {"backupConfigBaseUrl", "https://config-backup.quorvix.net"},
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
};

QString envName(const QString &name) { return QStringLiteral("QUORVIX_ENDPOINT_") + name.toUpper(); }

QJsonObject overridesFile()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile file(dir + QStringLiteral("/Quorvix/endpoints.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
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
    for (const Endpoint &e : kEndpoints)
        if (name == QLatin1String(e.name))
            return QString::fromUtf8(e.defaultValue);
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
