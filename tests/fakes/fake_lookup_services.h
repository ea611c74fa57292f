#pragma once
// Loopback fakes of the outside lookup services: IP-echo services and geo-IP
// services in each reply format, and a DNS-over-HTTPS resolver (JSON API). Each
// is a FakeHttpServer, so the delay, error-status and request-count switches apply.
#include "fakes/fake_http_server.h"

#include <QMultiHash>

namespace fakes {

class FakeIpEchoService : public FakeHttpServer {
    Q_OBJECT
public:
    enum class Format {
        JsonIp,  // {"ip": "<address>"}
        Plain,   // "<address>\n"
        Trace,   // "key=value" lines, one of them "ip=<address>"
    };
    explicit FakeIpEchoService(Format format, QString address = QStringLiteral("203.0.113.10"),
                               QObject *parent = nullptr);
    void setAddress(const QString &address) { m_address = address; }
    // Replaces the body (the content type stays that of the format).
    void setRawBody(const QByteArray &body) { m_raw = body; }
    // The URL in the shape of its kind: "/?format=json", "/ip" or "/cdn-cgi/trace".
    QString serviceUrl() const;

private:
    Format m_format;
    QString m_address;
    QByteArray m_raw;
};

class FakeGeoIpService : public FakeHttpServer {
    Q_OBJECT
public:
    enum class Format {
        Generic,       // {"query", "country", "countryCode", "regionName", "city"} (the first URL's kind)
        CodeCountry,   // {"ip", "country": two-letter code, "region", "city"}
        NamedCountry,  // {"ipAddress", "countryName", "countryCode", "regionName", "cityName"}
    };
    explicit FakeGeoIpService(Format format, QObject *parent = nullptr);
    void setPlace(const QString &ip, const QString &country, const QString &countryCode, const QString &region,
                  const QString &city);
    void setContentType(const QByteArray &type) { m_contentType = type; }
    void setRawBody(const QByteArray &body) { m_raw = body; }
    QString serviceUrl() const;  // "/json", "/" or "/api/json"

private:
    Format m_format;
    QString m_ip = QStringLiteral("203.0.113.20"), m_country = QStringLiteral("Germany"),
            m_code = QStringLiteral("DE"), m_region = QStringLiteral("Hesse"), m_city = QStringLiteral("Frankfurt");
    QByteArray m_contentType = "application/json; charset=utf-8";
    QByteArray m_raw;
};

// GET /resolve?name=<name>&type=A with "Accept: application/dns-json".
class FakeDohResolver : public FakeHttpServer {
    Q_OBJECT
public:
    explicit FakeDohResolver(QObject *parent = nullptr);
    // Answer records for a name, in order: (type, data), e.g. (5, "alias.example."), (1, "198.51.100.7").
    void setAnswers(const QString &name, const QList<QPair<int, QString>> &records);
    void setContentType(const QByteArray &type) { m_contentType = type; }
    QString serviceUrl() const { return url(QStringLiteral("/resolve")); }

private:
    QHash<QString, QList<QPair<int, QString>>> m_answers;
    QByteArray m_contentType = "application/json";
};

} // namespace fakes
