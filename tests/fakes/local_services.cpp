#include "fakes/local_services.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace fakes {

using engine::HttpRequest;
using engine::HttpResponse;

namespace {

HttpResponse jsonReply(const QJsonObject &o) { return HttpResponse::json(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

HttpResponse page(const QString &title, const QString &text)
{
    const QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                        "<body><h1>%1</h1><p>%2</p></body></html>\n")
                             .arg(title.toHtmlEscaped(), text.toHtmlEscaped());
    return HttpResponse::bytes(html.toUtf8(), "text/html; charset=utf-8");
}

// A 1x1 PNG, the shape of the server-domain probe's image.
QByteArray probeImage()
{
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
}

// The help documents, by file name, as the configuration host serves them.
std::optional<QByteArray> helpDocument(const QString &name)
{
    if (name == QLatin1String("qa_en.txt"))
        return QByteArray("# Frequently asked questions\n\n"
                          "This is the local stack's help document: Quorvix runs here against stand-ins on this machine.\n\n"
                          "## How do I connect?\n\nSign in, pick a server in the server list, then press the round button.\n\n"
                          "## Where does my traffic go?\n\nThrough the helper stand-in's SOCKS and HTTP ports straight to each "
                          "destination: on the local stack nothing leaves this machine through a real server.\n");
    if (name == QLatin1String("qa_cn.txt"))
        return QByteArray("# 常见问题\n\n这是本地测试环境的帮助文档：Quorvix 在这里只连接本机上的替身服务。\n\n"
                          "## 如何连接？\n\n登录，在服务器列表中选择一台服务器，然后点击圆形按钮。\n\n"
                          "## 流量去了哪里？\n\n经由辅助工具替身的 SOCKS 和 HTTP 端口直接到达目的地，不经过任何真实服务器。\n");
    if (name == QLatin1String("iosxray.txt"))
        return QByteArray("# iOS\n\nOn the local stack there is no iOS configuration to download: this page stands in for the "
                          "instructions the hosted service gives.\n");
    if (name == QLatin1String("sorvik.txt"))
        return QByteArray("# Relays\n\nA relay forwards your traffic through a SOCKS5 server of your own. Add one on the "
                          "relay tab of the server list with its address, port, user and password.\n");
    if (name == QLatin1String("alert.txt"))
        return QByteArray("# Notice\n\nA notice of the local stack: nothing needs doing.\n");
    return std::nullopt;
}

HttpResponse poolOne()
{
    return HttpResponse::json(QByteArray(
        "[{\"name\":\"United States\",\"countryCode\":\"US\",\"cities\":[\"New York\",\"Los Angeles\",\"Chicago\"]},"
        "{\"name\":\"Germany\",\"countryCode\":\"DE\",\"cities\":[\"Berlin\",\"Frankfurt\"]},"
        "{\"name\":\"Japan\",\"countryCode\":\"JP\",\"cities\":[\"Tokyo\",\"Osaka\"]},"
        "{\"name\":\"United Kingdom\",\"countryCode\":\"GB\",\"cities\":[\"London\"]}]"));
}

HttpResponse poolTwo(const HttpRequest &request)
{
    return jsonReply({{"plan", request.queryParameter(QStringLiteral("plan_id"))},
                      {"countries", QJsonObject{{"US", 120}, {"DE", 40}, {"JP", 25}, {"GB", 18}, {"HK", 12}}}});
}

// DNS over HTTPS, the JSON form: every name is this machine.
HttpResponse resolve(const HttpRequest &request)
{
    const QString name = request.queryParameter(QStringLiteral("name"));
    if (name.isEmpty() || name.size() > 253)
        return jsonReply({{"Status", 1}});
    const QString fqdn = name.endsWith(QLatin1Char('.')) ? name : name + QLatin1Char('.');
    QJsonObject o{{"Status", 0},
                  {"Question", QJsonArray{QJsonObject{{"name", fqdn}, {"type", 1}}}},
                  {"Answer", QJsonArray{QJsonObject{{"name", fqdn}, {"type", 1}, {"TTL", 300}, {"data", "127.0.0.1"}}}}};
    return jsonReply(o);
}

// An address and its place, as the lookup services report them.
struct Place {
    QString ip;
    const char *country, *countryCode, *region, *regionName, *city, *zip;
    double lat, lon;
    const char *timezone, *utcOffset, *colo, *org;
};

// Through the proxy a request leaves from the exit; directly, from the machine's
// own line, somewhere else: the lookups tell the two apart, as the real ones do.
Place placeFor(const HttpRequest &request)
{
    const bool proxied =
        request.peerAddress.isEqual(QHostAddress(QString::fromLatin1(LocalServices::kProxiedFrom)), QHostAddress::TolerantConversion);
    if (proxied)
        return {QString::fromLatin1(LocalServices::kExitAddress), "Germany", "DE", "HE", "Hesse", "Frankfurt am Main", "60313",
                50.1109, 8.6821, "Europe/Berlin", "+01:00", "FRA", "AS64500 Local stack"};
    return {QString::fromLatin1(LocalServices::kDirectAddress), "Netherlands", "NL", "NH", "North Holland", "Amsterdam", "1012",
            52.3676, 4.9041, "Europe/Amsterdam", "+01:00", "AMS", "AS64501 Local line"};
}

std::optional<HttpResponse> lookup(const HttpRequest &request)
{
    const QString &path = request.path;
    const Place at = placeFor(request);
    // The address and its place, as each service shapes them.
    if (path == QLatin1String("/svc/ip-api/json"))
        return jsonReply({{"status", "success"}, {"country", at.country}, {"countryCode", at.countryCode}, {"region", at.region},
                          {"regionName", at.regionName}, {"city", at.city}, {"zip", at.zip}, {"lat", at.lat},
                          {"lon", at.lon}, {"timezone", at.timezone}, {"isp", at.org}, {"org", at.org},
                          {"as", at.org}, {"query", at.ip}});
    if (path == QLatin1String("/svc/ipify"))
        return jsonReply({{"ip", at.ip}});
    if (path == QLatin1String("/svc/ipinfo/ip") || path == QLatin1String("/svc/icanhazip/"))
        return HttpResponse::text(at.ip + QLatin1Char('\n'));
    if (path == QLatin1String("/svc/ipecho/plain"))
        return HttpResponse::text(at.ip);
    if (path == QLatin1String("/svc/trace/cdn-cgi/trace"))
        return HttpResponse::text(QStringLiteral("fl=1f1\nh=127.0.0.1\nip=%1\nts=1700000000.000\nvisit_scheme=http\n"
                                                 "uag=Quorvix\ncolo=%2\nloc=%3\ntls=off\n")
                                      .arg(at.ip, QLatin1String(at.colo), QLatin1String(at.countryCode)));
    if (path == QLatin1String("/svc/ipinfo/"))
        return jsonReply({{"ip", at.ip}, {"city", at.city}, {"region", at.regionName}, {"country", at.countryCode},
                          {"loc", QStringLiteral("%1,%2").arg(at.lat).arg(at.lon)}, {"org", at.org}, {"postal", at.zip},
                          {"timezone", at.timezone}});
    if (path == QLatin1String("/svc/freeipapi/api/json"))
        return jsonReply({{"ipVersion", 4}, {"ipAddress", at.ip}, {"latitude", at.lat}, {"longitude", at.lon},
                          {"countryName", at.country}, {"countryCode", at.countryCode}, {"timeZone", at.utcOffset},
                          {"zipCode", at.zip}, {"cityName", at.city}, {"regionName", at.regionName}, {"continent", "Europe"}});
    if (path == QLatin1String("/svc/ipapi/json"))
        return jsonReply({{"ip", at.ip}, {"city", at.city}, {"region", at.regionName}, {"region_code", at.region},
                          {"country", at.countryCode}, {"country_name", at.country}, {"country_code", at.countryCode},
                          {"postal", at.zip}, {"timezone", at.timezone}, {"org", at.org}});
    return std::nullopt;
}

} // namespace

QByteArray LocalServices::speedFile()
{
    static const QByteArray file = [] {
        QByteArray data(kSpeedFileSize, Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (qsizetype i = 0; i < data.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            data[i] = char(state);
        }
        return data;
    }();
    return file;
}

std::optional<HttpResponse> LocalServices::respond(const HttpRequest &request)
{
    const QString &path = request.path;
    if (request.method != QLatin1String("GET") && request.method != QLatin1String("HEAD"))
        return std::nullopt;
    if (path.startsWith(QLatin1String("/kestro/help/"))) {
        const std::optional<QByteArray> doc = helpDocument(path.mid(13));
        return doc ? HttpResponse::bytes(*doc, "text/plain; charset=utf-8") : HttpResponse::empty(404);
    }
    if (!path.startsWith(QLatin1String("/svc/")))
        return std::nullopt;
    if (std::optional<HttpResponse> reply = lookup(request))
        return reply;
    if (path == QLatin1String("/svc/dns/resolve"))
        return resolve(request);
    if (path.startsWith(QLatin1String("/svc/probe/")) && path.endsWith(QLatin1String("/images/cancel.png")))
        return HttpResponse::bytes(probeImage(), "image/png");
    if (path == QLatin1String("/svc/locations/ombreldata/locations"))
        return poolOne();
    if (path == QLatin1String("/svc/locations/api/v3/proxy/list/status"))
        return poolTwo(request);
    if (path == QLatin1String("/svc/speed/16MiB.bin"))
        return HttpResponse::bytes(speedFile(), "application/octet-stream");
    if (path.startsWith(QLatin1String("/svc/downloads/download/")))
        return HttpResponse::bytes("The local stack offers no packages: build Quorvix from its sources.\n", "application/octet-stream");
    if (path.startsWith(QLatin1String("/svc/site/verify")))
        return page(QStringLiteral("Address confirmed"), QStringLiteral("The local stack confirms every address: you can sign in now."));
    if (path.startsWith(QLatin1String("/svc/site/ios")))
        return page(QStringLiteral("iOS"), QStringLiteral("The local stack has no iOS configuration to give."));
    if (path.startsWith(QLatin1String("/svc/site")))
        return page(QStringLiteral("Quorvix local stack"),
                    QStringLiteral("This page stands in for the maker's web site (%1) while Quorvix runs on the local stack.").arg(path.mid(9)));
    return HttpResponse::empty(404);
}

QList<QPair<QString, QString>> LocalServices::endpoints(const QString &base)
{
    const QString svc = base + QStringLiteral("/svc");
    return {
        {"supabaseUrl", base},
        {"authApiBaseUrlList", base},
        {"defaultConfigBaseUrl", base},
        {"backupConfigBaseUrl", base},
        {"emailVerifyUrl", svc + "/site/verify"},
        {"serverDomainProbeUrl", svc + "/probe/{domain}/images/cancel.png"},
        {"getipurldefault", svc + "/ip-api/json"},
        {"getipurlsimple", svc + "/ip-api/json"},
        {"ipEchoUrl1", svc + "/ipify?format=json"},
        {"ipEchoUrl2", svc + "/ipinfo/ip"},
        {"ipEchoUrl3", svc + "/trace/cdn-cgi/trace"},
        {"ipEchoUrl4", svc + "/ipecho/plain"},
        {"ipEchoUrl5", svc + "/icanhazip/"},
        {"geoIpUrl1", svc + "/ipinfo/"},
        {"geoIpUrl2", svc + "/freeipapi/api/json"},
        {"geoIpUrl3", svc + "/ipapi/json"},
        {"dns_servers", svc + "/dns/resolve"},
        {"resCountryListBase", svc + "/locations"},
        {"helpDocBase", base},
        {"downloadBase", svc + "/downloads"},
        {"speedTestUrl", svc + "/speed/16MiB.bin"},
        {"iosXrayUrl", svc + "/site/ios/"},
        {"makerWebSite", svc + "/site"},
    };
}

} // namespace fakes
