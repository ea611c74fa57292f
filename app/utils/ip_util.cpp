#include "utils/ip_util.h"

#include "engine/outside_json.h"
#include "utils/endpoints.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "utils/zorvProxyAdapter.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>
#include <functional>
#include <memory>

void IpLookupCancelToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

namespace {

using Mapper = std::function<QVariantMap(const QVariantMap &)>;

struct _IpApiConfig {
    QString url;
    Mapper mapper;
};

QString firstPresent(const QVariantMap &json, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = json.constFind(QLatin1String(key));
        if (it != json.constEnd() && it->isValid() && !it->isNull())
            return IpUtil::_str(*it);
    }
    return {};
}

QVariantMap place(const QString &ip, const QString &country, const QString &code, const QString &region,
                  const QString &city)
{
    return {{QStringLiteral("ip"), ip},
            {QStringLiteral("country"), country},
            {QStringLiteral("country_code"), code},
            {QStringLiteral("region"), region},
            {QStringLiteral("city"), city}};
}

QVariantMap genericMapper(const QVariantMap &j)
{
    return place(firstPresent(j, {"ip", "ipAddress", "query"}),
                 firstPresent(j, {"country", "country_name", "countryName"}),
                 firstPresent(j, {"country_code", "countryCode"}), firstPresent(j, {"regionName", "region"}),
                 firstPresent(j, {"city", "cityName"}));
}

QVariantMap codeCountryMapper(const QVariantMap &j)
{
    QString country = firstPresent(j, {"country"});
    country.replace(QStringLiteral("CN"), QStringLiteral("China"));
    country.replace(QStringLiteral("TW"), QStringLiteral("China"));
    return place(firstPresent(j, {"ip"}), country, firstPresent(j, {"country"}), firstPresent(j, {"region"}),
                 firstPresent(j, {"city"}));
}

QVariantMap namedCountryMapper(const QVariantMap &j)
{
    return place(firstPresent(j, {"ipAddress"}), firstPresent(j, {"countryName"}), firstPresent(j, {"countryCode"}),
                 firstPresent(j, {"regionName"}), firstPresent(j, {"cityName"}));
}

const Setting::Value<QString> *const kEchoUrls[] = {&Setting::ipEchoUrl1, &Setting::ipEchoUrl2, &Setting::ipEchoUrl3,
                                                     &Setting::ipEchoUrl4, &Setting::ipEchoUrl5};
const Setting::Value<QString> *const kGeoUrls[] = {&Setting::geoIpUrl1, &Setting::geoIpUrl2, &Setting::geoIpUrl3};

QList<_IpApiConfig> _apis()
{
    const Mapper mappers[] = {codeCountryMapper, namedCountryMapper, codeCountryMapper};
    QList<_IpApiConfig> out;
    for (int i = 0; i < 3; ++i) {
        const QString url = kGeoUrls[i]->get().trimmed();
        if (!url.isEmpty())
            out.append({url, mappers[i]});
    }
    return out;
}

QStringList splitResolvers(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(';')))
        if (!part.trimmed().isEmpty())
            out.append(part.trimmed());
    return out;
}

// Direct, or through SOCKS5 at proxyHost:socksPort; the caller's frame owns it.
std::unique_ptr<QObject> makeAdapter(int socksPort, const QString &proxyHost)
{
    if (socksPort > 0)
        return std::make_unique<ZorvProxyAwareAdapter>(proxyHost, socksPort);
    return std::make_unique<ZorvHttpAdapter>();
}

QCoro::Task<HttpFetchResult> fetchWith(QObject *adapter, HttpFetchRequest request)
{
    if (auto *socks = qobject_cast<ZorvProxyAwareAdapter *>(adapter))
        co_return co_await socks->fetch(std::move(request));
    co_return co_await static_cast<ZorvHttpAdapter *>(adapter)->fetch(std::move(request));
}

// A body decoded the way the client decodes it: only for a JSON content type.
bool decodeJsonObject(const HttpFetchResult &reply, QVariantMap *out)
{
    if (!reply.isJsonType())
        return false;
    QJsonParseError err{};
    const QJsonDocument doc = engine::parseOutsideJsonDocument(reply.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object().toVariantMap();
    return true;
}

QString ipFromReplyText(const QString &text)
{
    if (IpUtil::_isValidIp(text))
        return text;
    if (text.contains(QLatin1Char('=')) && !text.startsWith(QLatin1Char('{'))) {
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char('='));
            if (parts.size() == 2 && parts[0].trimmed() == QLatin1String("ip")
                && IpUtil::_isValidIp(parts[1].trimmed()))
                return parts[1].trimmed();
        }
        return {};
    }
    if (text.startsWith(QLatin1Char('{'))) {
        const QJsonDocument doc = engine::parseOutsideJsonDocument(text.toUtf8());
        if (!doc.isObject())
            return {};
        const QString ip = firstPresent(doc.object().toVariantMap(), {"ip", "ipAddress", "query"});
        return IpUtil::_isValidIp(ip) ? ip : QString();
    }
    return {};
}

QVariantMap lookupFailure(const QString &error)
{
    QVariantMap out = place({}, {}, {}, {}, {});
    out.insert(QStringLiteral("success"), false);
    out.insert(QStringLiteral("error"), error);
    return out;
}

QString mapText(const QVariantMap &map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

} // namespace

bool IpUtil::_isValidIp(const QString &text)
{
    // Anchored at the very end: PCRE's "$" would also accept a final line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3}\\.){3}\\d{1,3}|[0-9a-fA-F:]{2,39}")));
    return pattern.match(text).hasMatch();
}

QString IpUtil::_str(const QVariant &value)
{
    if (!value.isValid() || value.isNull() || value.typeId() == QMetaType::Bool)
        return {};
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
    }
    if (value.canConvert<QString>())
        return value.toString().trimmed();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact)).trimmed();
}

QStringList IpUtil::ipOnlyServiceUrls()
{
    QStringList out;
    for (const Setting::Value<QString> *echo : kEchoUrls) {
        const QString url = echo->get().trimmed();
        if (!url.isEmpty())
            out.append(url);
    }
    return out;
}

QStringList IpUtil::geoIpServiceUrls()
{
    QStringList out;
    for (const _IpApiConfig &c : _apis())
        out.append(c.url);
    return out;
}

QStringList IpUtil::dohResolverUrls()
{
    QStringList out = splitResolvers(Setting::dnsServers.get());
    if (!out.isEmpty())
        return out;
    // The built-in list: the default resolvers, second first.
    const QStringList defaults = splitResolvers(Endpoints::get(QStringLiteral("dns_servers")));
    for (int i : {1, 0, 2})
        if (i < defaults.size())
            out.append(defaults[i]);
    for (int i = 3; i < defaults.size(); ++i)
        out.append(defaults[i]);
    return out;
}

QCoro::Task<QString> IpUtil::resolveDomain(QString host)
{
    if (_isValidIp(host))
        co_return host;
    ZorvHttpAdapter client;
    for (const QString &resolver : dohResolverUrls()) {
        QUrl url(resolver);
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("name"), host);
        query.addQueryItem(QStringLiteral("type"), QStringLiteral("A"));
        url.setQuery(query);
        HttpFetchRequest request;
        request.url = url;
        request.headers = {{"Accept", "application/dns-json"}};
        const HttpFetchResult reply = co_await client.fetch(request);
        QVariantMap body;
        if (reply.status != 200 || !decodeJsonObject(reply, &body))
            continue;
        const QVariant answer = body.value(QStringLiteral("Answer"));
        if (answer.typeId() != QMetaType::QVariantList)
            continue;
        for (const QVariant &entry : answer.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap record = entry.toMap();
            const QVariant type = record.value(QStringLiteral("type"));
            const QVariant data = record.value(QStringLiteral("data"));
            const bool isNumber = type.typeId() == QMetaType::Double || type.typeId() == QMetaType::Int
                || type.typeId() == QMetaType::LongLong;
            if (!isNumber || type.toDouble() != 1.0 || data.typeId() != QMetaType::QString)
                continue;
            if (_isValidIp(data.toString())) {
                qCInfo(lcNet).noquote() << "get ip " + data.toString() + " with " + resolver;
                co_return data.toString();
            }
        }
    }
    co_return host;
}

QCoro::Task<QString> IpUtil::getMyIp(QString firstUrl, int socksPort, QString proxyHost, IpLookupCancelToken *cancelToken)
{
    const QPointer<IpLookupCancelToken> token(cancelToken);
    const std::unique_ptr<QObject> client = makeAdapter(socksPort, proxyHost);
    QStringList urls;
    if (!firstUrl.trimmed().isEmpty())
        urls.append(firstUrl.trimmed());
    urls += ipOnlyServiceUrls();
    for (const QString &url : urls) {
        HttpFetchRequest request;
        request.url = QUrl(url);
        request.headers = {{"Accept", "text/plain, application/json"}};
        request.cancelToken = token;
        const HttpFetchResult reply = co_await fetchWith(client.get(), request);
        if (reply.cancelled || (token && token->isCancelled()))
            co_return QString();
        if (reply.status != 200 || !reply.error.isEmpty())
            continue;
        const QString ip = ipFromReplyText(QString::fromUtf8(reply.body).trimmed());
        if (!ip.isEmpty())
            co_return ip;
    }
    co_return QString();
}

QCoro::Task<IpInfoResult> IpUtil::getIpInfo(int socksPort, IpLookupCancelToken *cancelToken, QString firstUrl,
                                            QString proxyHost)
{
    const QPointer<IpLookupCancelToken> token(cancelToken);
    const std::unique_ptr<QObject> client = makeAdapter(socksPort, proxyHost);
    QList<_IpApiConfig> services;
    if (!firstUrl.trimmed().isEmpty())
        services.append({firstUrl.trimmed(), genericMapper});
    services += _apis();

    QString lastError;
    for (const _IpApiConfig &service : services) {
        HttpFetchRequest request;
        request.url = QUrl(service.url);
        request.headers = {{"Accept", "application/json"}};
        request.connectTimeoutMs = 6000;
        request.receiveTimeoutMs = 6000;
        request.cancelToken = token;
        const HttpFetchResult reply = co_await fetchWith(client.get(), request);
        if (reply.cancelled || (token && token->isCancelled()))
            co_return lookupFailure(QStringLiteral("cancelled"));
        if (!reply.error.isEmpty()) {
            lastError = service.url + QStringLiteral(": ") + reply.error;
            continue;
        }
        if (reply.status < 200 || reply.status > 299) {
            lastError = service.url + QStringLiteral(": HTTP status %1").arg(reply.status);
            continue;
        }
        QVariantMap body;
        if (reply.status == 200 && decodeJsonObject(reply, &body)) {
            QVariantMap mapped = service.mapper(body);
            if (!mapped.value(QStringLiteral("ip")).toString().isEmpty()) {
                qCInfo(lcNet).noquote() << "getIpInfo from " + service.url + ": " + mapText(mapped);
                mapped.insert(QStringLiteral("success"), true);
                mapped.insert(QStringLiteral("error"), QString());
                co_return mapped;
            }
        }
        lastError = QStringLiteral("Empty response from ") + service.url;
    }
    co_return lookupFailure(lastError);
}
