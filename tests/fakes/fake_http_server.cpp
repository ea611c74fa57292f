#include "fakes/fake_http_server.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace fakes {

FakeResponse FakeResponse::json(const QByteArray &body, int status)
{
    return FakeResponse{status, "application/json", body, {}};
}

FakeResponse FakeResponse::text(const QByteArray &body, int status)
{
    return FakeResponse{status, "text/plain", body, {}};
}

namespace {

FakeRequest toFakeRequest(const engine::HttpRequest &request)
{
    FakeRequest fake;
    fake.method = request.method.toLatin1();
    fake.target = request.target;
    fake.path = request.path;
    const int q = request.target.indexOf('?');
    if (q >= 0)
        fake.query = QUrlQuery(QString::fromUtf8(request.target.mid(q + 1)));
    for (const auto &field : request.headers.fields())
        fake.headers.insert(field.first.toLower(), field.second);
    fake.body = request.body;
    return fake;
}

engine::HttpResponse toHttpResponse(const FakeResponse &fake)
{
    engine::HttpResponse response = engine::HttpResponse::bytes(fake.body, fake.contentType, fake.status);
    for (const auto &h : fake.headers)
        response.headers.add(h.first, h.second);
    response.closeConnection = true;
    return response;
}

QByteArray serialize(const engine::HttpRequest &request, const engine::HttpResponse &response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + engine::httpReasonPhrase(response.status) + "\r\n";
    for (const auto &field : response.headers.fields())
        out += field.first + ": " + field.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != QLatin1String("HEAD"))
        out += response.body;
    return out;
}

} // namespace

// One TLS connection: a request once the handshake is done, one reply, closed.
class FakeTlsConnection : public QObject {
public:
    FakeTlsConnection(FakeHttpServer *server, QTcpSocket *socket) : QObject(socket), m_server(server), m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, &FakeTlsConnection::onData);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &FakeTlsConnection::onData);
    }

private:
    void onData()
    {
        if (m_done)
            return;
        m_parser.feed(m_socket->readAll());
        const engine::HttpParseOutcome outcome = m_parser.next();
        if (outcome == engine::HttpParseOutcome::NeedMoreData)
            return;
        m_done = true;
        engine::HttpRequest request;
        engine::HttpResponse response;
        if (outcome == engine::HttpParseOutcome::Complete) {
            request = m_parser.takeRequest();
            response = m_server->respond(request);
        } else {
            response = engine::HttpResponse::text(m_parser.errorString(), engine::httpStatusForOutcome(outcome));
        }
        QPointer<QTcpSocket> target(m_socket);
        const QByteArray out = serialize(request, response);
        QTimer::singleShot(m_server->m_delayMs, this, [target, out] {
            if (!target)
                return;
            target->write(out);
            target->disconnectFromHost();
        });
    }

    FakeHttpServer *m_server;
    QTcpSocket *m_socket;
    engine::HttpRequestParser m_parser;
    bool m_done = false;
};

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent)
{
    m_http.setFallback([this](engine::HttpRequest request) { return respondLater(std::move(request)); });
}

FakeHttpServer::~FakeHttpServer() = default;

void FakeHttpServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    m_tls = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls->setSslConfiguration(config);
    m_tls->setProxy(QNetworkProxy::NoProxy);
    // The request is read once the handshake is done.
    connect(m_tls.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_tls->nextPendingConnection())
            new FakeTlsConnection(this, socket);
    });
}

bool FakeHttpServer::listen(quint16 port)
{
    if (m_tls)
        return m_tls->listen(QHostAddress::LocalHost, port);
    return m_http.listen(QHostAddress::LocalHost, port);
}

quint16 FakeHttpServer::port() const
{
    return m_tls ? m_tls->serverPort() : m_http.port();
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port());
}

engine::HttpResponse FakeHttpServer::respond(const engine::HttpRequest &request)
{
    m_requests.append(toFakeRequest(request));
    FakeResponse response = m_handler ? m_handler(m_requests.last()) : FakeResponse::text("not found", 404);
    if (m_errorStatus != 0)
        response = FakeResponse::text(engine::httpReasonPhrase(m_errorStatus), m_errorStatus);
    return toHttpResponse(response);
}

QCoro::Task<engine::HttpResponse> FakeHttpServer::respondLater(engine::HttpRequest request)
{
    // The request is recorded when it arrives, the reply sent after the delay.
    engine::HttpResponse response = respond(request);
    if (m_delayMs > 0) {
        // A server that goes cuts the delay short, so no waiting reply outlives
        // the test that made it (the connection is gone by then: nothing is sent).
        QTimer timer;
        timer.setSingleShot(true);
        connect(this, &QObject::destroyed, &timer, [&timer] { timer.start(0); });
        timer.start(m_delayMs);
        co_await timer;
    }
    co_return response;
}

} // namespace fakes
