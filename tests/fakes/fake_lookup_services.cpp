#include "fakes/fake_lookup_services.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace fakes {

namespace {
QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
}

FakeIpEchoService::FakeIpEchoService(Format format, QString address, QObject *parent)
    : FakeHttpServer(parent), m_format(format), m_address(std::move(address))
{
    setHandler([this](const FakeRequest &) {
        switch (m_format) {
        case Format::JsonIp:
            return FakeResponse::json(m_raw.isNull() ? compact({{"ip", m_address}}) : m_raw);
        case Format::Plain:
            return FakeResponse::text(m_raw.isNull() ? m_address.toUtf8() + "\n" : m_raw);
        case Format::Trace:
            break;
        }
        return FakeResponse::text(m_raw.isNull() ? "fl=12f34\nh=127.0.0.1\nip=" + m_address.toUtf8()
                                          + "\nts=1700000000.1\nvisit_scheme=https\ntls=TLSv1.3\n"
                                                 : m_raw);
    });
}

QString FakeIpEchoService::serviceUrl() const
{
    switch (m_format) {
    case Format::JsonIp: return url(QStringLiteral("/?format=json"));
    case Format::Plain: return url(QStringLiteral("/ip"));
    case Format::Trace: break;
    }
    return url(QStringLiteral("/cdn-cgi/trace"));
}

FakeGeoIpService::FakeGeoIpService(Format format, QObject *parent) : FakeHttpServer(parent), m_format(format)
{
    setHandler([this](const FakeRequest &) {
        QJsonObject o;
        switch (m_format) {
        case Format::Generic:
            o = {{"status", "success"}, {"query", m_ip},        {"country", m_country},
                 {"countryCode", m_code}, {"regionName", m_region}, {"city", m_city}};
            break;
        case Format::CodeCountry:
            o = {{"ip", m_ip}, {"country", m_code}, {"region", m_region}, {"city", m_city}};
            break;
        case Format::NamedCountry:
            o = {{"ipAddress", m_ip}, {"countryName", m_country}, {"countryCode", m_code},
                 {"regionName", m_region}, {"cityName", m_city}};
            break;
        }
        FakeResponse r = FakeResponse::json(m_raw.isNull() ? compact(o) : m_raw);
        r.contentType = m_contentType;
        return r;
    });
}

void FakeGeoIpService::setPlace(const QString &ip, const QString &country, const QString &countryCode,
                                const QString &region, const QString &city)
{
    m_ip = ip;
    m_country = country;
    m_code = countryCode;
    m_region = region;
    m_city = city;
}

QString FakeGeoIpService::serviceUrl() const
{
    switch (m_format) {
    case Format::Generic: return url(QStringLiteral("/json"));
    case Format::CodeCountry: return url(QStringLiteral("/"));
    case Format::NamedCountry: break;
    }
    return url(QStringLiteral("/api/json"));
}

FakeDohResolver::FakeDohResolver(QObject *parent) : FakeHttpServer(parent)
{
    setHandler([this](const FakeRequest &request) {
        if (request.path != QLatin1String("/resolve"))
            return FakeResponse::text("not found", 404);
        const QString name = request.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
        QJsonArray answer;
        for (const auto &record : m_answers.value(name))
            answer.append(QJsonObject{{"name", name + "."}, {"type", record.first}, {"TTL", 300}, {"data", record.second}});
        QJsonObject o{{"Status", answer.isEmpty() ? 3 : 0},
                      {"Question", QJsonArray{QJsonObject{{"name", name + "."}, {"type", 1}}}}};
        if (!answer.isEmpty())
            o.insert(QStringLiteral("Answer"), answer);
        FakeResponse r = FakeResponse::json(compact(o));
        r.contentType = m_contentType;
        return r;
    });
}

void FakeDohResolver::setAnswers(const QString &name, const QList<QPair<int, QString>> &records)
{
    m_answers.insert(name, records);
}

} // namespace fakes
