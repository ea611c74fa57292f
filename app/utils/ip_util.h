#pragma once
// Exit-address lookups and DNS over HTTPS. Each lookup asks a list of outside
// services in order and takes the first usable answer; none of them throws.
// Every service URL is a preference whose default comes from the endpoint
// table (app/utils/endpoints.h), so tests and local runs point them at loopback.
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

// {"success" (bool), "ip", "country", "country_code", "region", "city", "error" (texts)}.
using IpInfoResult = QVariantMap;

// Lets a caller abandon a running getIpInfo: cancel() aborts the request in flight
// and the lookup answers the "cancelled" failure at once. The caller owns it.
class IpLookupCancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return m_cancelled; }
Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

class IpUtil {
public:
    // An IPv4 address for the name from the DNS-over-HTTPS resolvers of "dns_servers";
    // the name itself when it already has the address shape or no resolver answered.
    static QCoro::Task<QString> resolveDomain(QString host);

    // This machine's public address (socksPort <= 0) or the exit address seen through
    // SOCKS5 at proxyHost:socksPort; firstUrl (may be empty) is asked before the echo
    // services. The empty text when nothing answered, or at once when cancelToken
    // (may be null) is cancelled.
    static QCoro::Task<QString> getMyIp(QString firstUrl, int socksPort,
                                        QString proxyHost = QStringLiteral("127.0.0.1"),
                                        IpLookupCancelToken *cancelToken = nullptr);

    // The address with its place. cancelToken may be null; firstUrl may be empty.
    static QCoro::Task<IpInfoResult> getIpInfo(int socksPort, IpLookupCancelToken *cancelToken = nullptr,
                                               QString firstUrl = QString(),
                                               QString proxyHost = QStringLiteral("127.0.0.1"));

    // The address shape only: a.b.c.d with 1-3 digits each, or 2-39 hex digits and ':'.
    static bool _isValidIp(const QString &text);
    // A missing value or a boolean gives ""; anything else its text form, trimmed.
    static QString _str(const QVariant &value);

    // The lists as they stand now (preferences over endpoint defaults), for screens and tests.
    static QStringList ipOnlyServiceUrls();   // the five address-echo services, in order
    static QStringList geoIpServiceUrls();    // the three geo-IP services, in order
    static QStringList dohResolverUrls();     // "dns_servers", or the built-in order when blank
};
