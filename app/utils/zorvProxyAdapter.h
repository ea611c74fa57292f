#pragma once
// HTTP fetching for the app's small lookups: one request at a time over a
// long-lived QNetworkAccessManager, with a connect time-out and a receive
// time-out of its own (for the whole answer, counted from the request being
// sent), and an optional cancellation token.
// ZorvProxyAwareAdapter sends every request through a SOCKS5 proxy (the helper
// tool's local SOCKS port) and never falls back to a direct connection.
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

#include <QCoro/QCoroTask>

class IpLookupCancelToken;

struct HttpFetchRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connectTimeoutMs = 5000;
    int receiveTimeoutMs = 5000;
    QPointer<IpLookupCancelToken> cancelToken;
    // The most of the body kept: past it the request fails as too large. With
    // prefixOnly the reply ends once that many bytes have come, and they are the body.
    qint64 maxBodyBytes = kDefaultMaxBodyBytes;
    bool prefixOnly = false;

    // The small lookups (exit address, account) answer a few KB at most.
    static constexpr qint64 kDefaultMaxBodyBytes = 1 << 20;
};

struct HttpFetchResult {
    int status = 0;           // 0 when no HTTP reply arrived
    QByteArray body;
    QByteArray contentType;   // media type without parameters, lower case
    QString error;            // empty when the transfer finished (whatever the status)
    bool cancelled = false;
    bool timedOut = false;
    bool tooLarge = false;    // the body went past the request's maxBodyBytes

    bool ok() const { return error.isEmpty() && status >= 200 && status < 300; }
    // "application/json", "text/json" or any "<type>/<subtype>+json".
    bool isJsonType() const;
};

// The standard adapter over Qt's own client. The client is made by the factory at
// the first request and reused; the default factory makes a direct client.
class ZorvHttpAdapter : public QObject {
    Q_OBJECT
public:
    // Answers the client (parented to nothing; the adapter takes it) or null with *error set.
    using ClientFactory = std::function<QNetworkAccessManager *(QString *error)>;

    explicit ZorvHttpAdapter(QObject *parent = nullptr);
    void setClientFactory(ClientFactory factory);

    // Keep the adapter alive until the task completes.
    QCoro::Task<HttpFetchResult> fetch(HttpFetchRequest request);

    static QNetworkAccessManager *makeDirectClient(QString *error);

private:
    ClientFactory m_factory;
    QPointer<QNetworkAccessManager> m_client;
    QString m_clientError;
    bool m_clientTried = false;
};

// Runs one request on a given client. Used by both adapters; the client must outlive the task.
QCoro::Task<HttpFetchResult> zorvFetchOn(QNetworkAccessManager *client, HttpFetchRequest request);

class ZorvProxyAwareAdapter : public QObject {
    Q_OBJECT
public:
    // proxyHost must be a numeric IPv4 or IPv6 address; anything else makes every
    // request fail with an error, without a direct attempt.
    ZorvProxyAwareAdapter(QString proxyHost, int proxyPort, ZorvHttpAdapter *inner = nullptr,
                          QObject *parent = nullptr);

    QString proxyHost() const { return m_proxyHost; }
    int proxyPort() const { return m_proxyPort; }

    QCoro::Task<HttpFetchResult> fetch(HttpFetchRequest request);

    // A client whose every connection goes through SOCKS5 at host:port (remote name
    // resolution); null with *error when the host is not a numeric address.
    static QNetworkAccessManager *makeSocksClient(const QString &proxyHost, int proxyPort, QString *error);

private:
    QString m_proxyHost;
    int m_proxyPort;
    ZorvHttpAdapter *m_inner;
};
