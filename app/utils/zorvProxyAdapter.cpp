#include "utils/zorvProxyAdapter.h"

#include "utils/certificate_helper.h"
#include "utils/ip_util.h"
#include "utils/reply_body.h"
#include "utils/trusted_network_access_manager.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace {

// Resumes the fetch once, whatever ended the request (finish, abort, time-out,
// cancellation, or the client going away with its replies).
class FetchWaiter : public QObject {
    Q_OBJECT
public:
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT done();
    }
    bool isDone() const { return m_done; }
Q_SIGNALS:
    void done();

private:
    bool m_done = false;
};

QByteArray mediaType(const QByteArray &contentType)
{
    const int semi = contentType.indexOf(';');
    return (semi < 0 ? contentType : contentType.left(semi)).trimmed().toLower();
}

} // namespace

bool HttpFetchResult::isJsonType() const
{
    if (contentType == "application/json" || contentType == "text/json")
        return true;
    const int slash = contentType.indexOf('/');
    return slash > 0 && contentType.mid(slash + 1).endsWith("+json");
}

QCoro::Task<HttpFetchResult> zorvFetchOn(QNetworkAccessManager *client, HttpFetchRequest request)
{
    HttpFetchResult result;
    if (!client) {
        result.error = QStringLiteral("No HTTP client");
        co_return result;
    }
    // The trust is read on a worker thread before the first HTTPS request, so
    // the UI thread goes on meanwhile.
    co_await CertificateHelper::readyFor(request.url);
    if (request.cancelToken && request.cancelToken->isCancelled()) {
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
        co_return result;
    }

    QNetworkRequest req(request.url);
    for (const auto &h : request.headers)
        req.setRawHeader(h.first, h.second);
    QPointer<QNetworkReply> reply = request.body.isEmpty()
        ? client->sendCustomRequest(req, request.method)
        : client->sendCustomRequest(req, request.method, request.body);

    FetchWaiter waiter;
    QTimer connectTimer;
    QTimer receiveTimer;
    connectTimer.setSingleShot(true);
    receiveTimer.setSingleShot(true);
    QString timeoutText;
    bool cancelled = false;
    ReplyBody body(request.maxBodyBytes, request.prefixOnly);
    body.boundReadAhead(reply);
    bool prefixDone = false;

    auto abortWith = [&](const QString &why) {
        timeoutText = why;
        if (reply)
            reply->abort();
        waiter.finish();
    };
    QObject::connect(&connectTimer, &QTimer::timeout, &waiter, [&] {
        abortWith(QStringLiteral("Connection timed out after %1 ms").arg(request.connectTimeoutMs));
    });
    QObject::connect(&receiveTimer, &QTimer::timeout, &waiter, [&] {
        abortWith(QStringLiteral("Receive timed out after %1 ms").arg(request.receiveTimeoutMs));
    });
    // Once the request is out, the connection (and any SOCKS handshake) is done. From
    // then the whole answer has receiveTimeoutMs: a server that trickles a byte now
    // and then must not keep the request alive for ever.
    bool receiving = false;
    auto connected = [&] {
        if (receiving)
            return;
        receiving = true;
        connectTimer.stop();
        if (request.receiveTimeoutMs > 0)
            receiveTimer.start(request.receiveTimeoutMs);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, &waiter, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &waiter, connected);
    QObject::connect(reply, &QNetworkReply::readyRead, &waiter, connected);
    // Read as it comes, so a large reply is refused at its limit instead of held.
    QObject::connect(reply, &QNetworkReply::readyRead, &waiter, [&] {
        if (!body.readFrom(reply)) {
            if (reply)
                reply->abort();
            waiter.finish();
        } else if (request.prefixOnly && body.full()) {
            prefixDone = true;
            reply->abort();
            waiter.finish();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &waiter, [&] { waiter.finish(); });
    QObject::connect(reply, &QObject::destroyed, &waiter, [&] { waiter.finish(); });
    if (request.cancelToken) {
        QObject::connect(request.cancelToken, &IpLookupCancelToken::cancelled, &waiter, [&] {
            cancelled = true;
            if (reply)
                reply->abort();
            waiter.finish();
        });
    }
    if (request.connectTimeoutMs > 0)
        connectTimer.start(request.connectTimeoutMs);

    if (!waiter.isDone())
        co_await qCoro(&waiter, &FetchWaiter::done);
    connectTimer.stop();
    receiveTimer.stop();

    if (cancelled) {
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
    } else if (!timeoutText.isEmpty()) {
        result.timedOut = true;
        result.error = timeoutText;
    } else if (!reply) {
        result.error = QStringLiteral("The HTTP client was closed");
    } else {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = mediaType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
        if (!prefixDone)
            body.readFrom(reply);
        result.tooLarge = body.overLimit();
        result.body = body.take();
        if (result.tooLarge)
            result.error = body.overLimitError();
        // An HTTP error status is still an answer; only a missing reply is an error here.
        else if (result.status == 0)
            result.error = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                    : QStringLiteral("No HTTP reply");
    }
    if (reply)
        reply->deleteLater();
    co_return result;
}

ZorvHttpAdapter::ZorvHttpAdapter(QObject *parent) : QObject(parent) {}

void ZorvHttpAdapter::setClientFactory(ClientFactory factory)
{
    m_factory = std::move(factory);
}

QNetworkAccessManager *ZorvHttpAdapter::makeDirectClient(QString *)
{
    auto *client = new TrustedNetworkAccessManager;
    client->setProxy(QNetworkProxy::NoProxy);
    return client;
}

QCoro::Task<HttpFetchResult> ZorvHttpAdapter::fetch(HttpFetchRequest request)
{
    if (!m_clientTried) {
        m_clientTried = true;
        QNetworkAccessManager *client = m_factory ? m_factory(&m_clientError) : makeDirectClient(&m_clientError);
        if (client) {
            client->setParent(this);
            m_client = client;
        }
    }
    if (!m_client) {
        HttpFetchResult failed;
        failed.error = m_clientError.isEmpty() ? QStringLiteral("No HTTP client") : m_clientError;
        co_return failed;
    }
    co_return co_await zorvFetchOn(m_client.data(), std::move(request));
}

ZorvProxyAwareAdapter::ZorvProxyAwareAdapter(QString proxyHost, int proxyPort, ZorvHttpAdapter *inner,
                                             QObject *parent)
    : QObject(parent), m_proxyHost(std::move(proxyHost)), m_proxyPort(proxyPort),
      m_inner(inner ? inner : new ZorvHttpAdapter(this))
{
    const QString host = m_proxyHost;
    const int port = m_proxyPort;
    m_inner->setClientFactory([host, port](QString *error) { return makeSocksClient(host, port, error); });
}

QNetworkAccessManager *ZorvProxyAwareAdapter::makeSocksClient(const QString &proxyHost, int proxyPort,
                                                              QString *error)
{
    QHostAddress address;
    if (!address.setAddress(proxyHost.trimmed())) {
        if (error)
            *error = QStringLiteral("Invalid proxy host \"%1\": a numeric IP address is needed").arg(proxyHost);
        return nullptr;
    }
    if (proxyPort <= 0 || proxyPort > 65535) {
        if (error)
            *error = QStringLiteral("Invalid proxy port %1").arg(proxyPort);
        return nullptr;
    }
    auto *client = new TrustedNetworkAccessManager;
    // Socks5Proxy keeps its host-name lookup capability: the proxy resolves the
    // destination, as the proxied traffic would.
    client->setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, address.toString(), quint16(proxyPort)));
    return client;
}

QCoro::Task<HttpFetchResult> ZorvProxyAwareAdapter::fetch(HttpFetchRequest request)
{
    QPointer<ZorvHttpAdapter> inner = m_inner;
    co_return co_await inner->fetch(std::move(request));
}

#include "zorvProxyAdapter.moc"
