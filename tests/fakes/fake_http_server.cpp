#include "fakes/fake_http_server.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace fakes {

FakeResponse FakeResponse::json(const QByteArray &body, int status)
{
    return FakeResponse{status, "application/json", body, {}};
}

FakeResponse FakeResponse::text(const QByteArray &body, int status)
{
    return FakeResponse{status, "text/plain", body, {}};
}

// Reads one request from a socket, then hands it to the server.
class FakeHttpConnection : public QObject {
    Q_OBJECT
public:
    FakeHttpConnection(FakeHttpServer *server, QTcpSocket *socket) : QObject(socket), m_server(server), m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, &FakeHttpConnection::onData);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &FakeHttpConnection::onData);
    }

private:
    void onData()
    {
        if (m_done)
            return;
        m_buffer += m_socket->readAll();
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        FakeRequest request;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length", "0").toInt();
        if (m_buffer.size() < end + 4 + length)
            return;
        request.body = m_buffer.mid(end + 4, length);
        const int q = request.target.indexOf('?');
        request.path = QString::fromUtf8(q < 0 ? request.target : request.target.left(q));
        if (q >= 0)
            request.query = QUrlQuery(QString::fromUtf8(request.target.mid(q + 1)));
        m_done = true;
        m_server->serve(m_socket, request);
    }

    FakeHttpServer *m_server;
    QTcpSocket *m_socket;
    QByteArray m_buffer;
    bool m_done = false;
};

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent) : QObject(parent) {}
FakeHttpServer::~FakeHttpServer() = default;

void FakeHttpServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    auto *server = new QSslServer;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    m_server.reset(server);
    m_tls = true;
}

bool FakeHttpServer::listen(quint16 port)
{
    if (!m_server)
        m_server = std::make_unique<QTcpServer>();
    m_server->setProxy(QNetworkProxy::NoProxy);
    if (m_tls) {
        // The request is read once the handshake is done.
        connect(static_cast<QSslServer *>(m_server.get()), &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                new FakeHttpConnection(this, socket);
        });
    } else {
        connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                new FakeHttpConnection(this, socket);
        });
    }
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeHttpServer::port() const { return m_server ? m_server->serverPort() : 0; }

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(port());
}

void FakeHttpServer::serve(QTcpSocket *socket, const FakeRequest &request)
{
    m_requests.append(request);
    FakeResponse response = m_handler ? m_handler(request) : FakeResponse::text("not found", 404);
    if (m_errorStatus != 0)
        response = FakeResponse::text(reason(m_errorStatus), m_errorStatus);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD")
        out += response.body;
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(m_delayMs, this, [target, out] {
        if (!target)
            return;
        target->write(out);
        target->disconnectFromHost();
    });
}

} // namespace fakes

#include "fake_http_server.moc"
