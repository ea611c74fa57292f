#include "fakes/streaming_http_server.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace fakes {

namespace {
constexpr qint64 kChunk = 64 * 1024;
} // namespace

StreamingHttpServer::StreamingHttpServer(QObject *parent) : QObject(parent), m_server(new QTcpServer) {}

StreamingHttpServer::~StreamingHttpServer()
{
    if (!m_thread) {
        delete m_server;
        return;
    }
    // The server and its connections end on their own thread.
    QMetaObject::invokeMethod(m_server, [server = m_server] { delete server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void StreamingHttpServer::setTls(const QSslCertificate &certificate, const QSslKey &key)
{
    auto *server = new QSslServer;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    delete m_server;
    m_server = server;
    m_tls = true;
}

void StreamingHttpServer::setBody(StreamedBody body)
{
    QMutexLocker lock(&m_bodyLock);
    m_body = std::move(body);
}

StreamedBody StreamingHttpServer::body() const
{
    QMutexLocker lock(&m_bodyLock);
    return m_body;
}

bool StreamingHttpServer::listen() { return startListening(); }

bool StreamingHttpServer::listenOnOwnThread()
{
    m_thread = std::make_unique<QThread>();
    m_thread->start();
    m_server->moveToThread(m_thread.get());
    bool listening = false;
    QMetaObject::invokeMethod(m_server, [&] { listening = startListening(); }, Qt::BlockingQueuedConnection);
    return listening;
}

bool StreamingHttpServer::startListening()
{
    m_server->setProxy(QNetworkProxy::NoProxy);
    // With TLS, a connection is pending once its handshake is done.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, m_server, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString StreamingHttpServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_server->serverPort()).arg(path);
}

void StreamingHttpServer::serve(QTcpSocket *socket)
{
    struct State {
        QByteArray request;
        bool answering = false;
        qint64 position = 0; // of the body
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    const StreamedBody body = this->body();
    const std::shared_ptr<Counts> counts = m_counts;
    auto *trickle = new QTimer(socket);

    // Body bytes from position on, at most n.
    auto bytesAt = [body](qint64 position, qint64 n) {
        QByteArray out;
        if (position < body.head.size())
            out = body.head.mid(position, n);
        if (out.size() < n)
            out.append(QByteArray(n - out.size(), body.fill));
        return out;
    };
    auto remaining = [body, state] { return body.size < 0 ? kChunk : std::min(kChunk, body.size - state->position); };
    auto send = [=](qint64 n) {
        if (n <= 0) {
            if (!state->ended) {
                state->ended = true;
                socket->disconnectFromHost();
            }
            return;
        }
        socket->write(bytesAt(state->position, n));
        state->position += n;
        counts->sent += n;
    };
    // More once the last chunk is out, so the client's reading sets the pace.
    auto backlogged = [socket] {
        auto *tls = qobject_cast<QSslSocket *>(socket);
        return socket->bytesToWrite() > 0 || (tls && tls->encryptedBytesToWrite() > 0);
    };
    // Queued, so that a write signalled within write() never recurses.
    auto more = [=] {
        QTimer::singleShot(0, socket, [=] {
            if (!state->answering || state->ended || body.trickleMs > 0 || backlogged())
                return;
            send(remaining());
        });
    };
    auto answer = [=] {
        if (state->answering)
            return;
        state->request.append(socket->readAll());
        if (!state->request.contains("\r\n\r\n"))
            return;
        state->answering = true;
        ++counts->requests;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + body.contentType + "\r\nConnection: close\r\n";
        if (body.announceLength && body.size >= 0)
            head += "Content-Length: " + QByteArray::number(body.size) + "\r\n";
        socket->write(head + "\r\n");
        if (body.trickleMs > 0) {
            QObject::connect(trickle, &QTimer::timeout, socket, [=] { send(std::min<qint64>(1, remaining())); });
            trickle->start(body.trickleMs);
        } else {
            send(remaining());
        }
    };
    connect(socket, &QTcpSocket::readyRead, socket, answer);
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, more);
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
    connect(socket, &QTcpSocket::disconnected, socket, [=] {
        if (state->answering && !state->ended)
            ++counts->hangUps;
        state->ended = true;
        trickle->stop();
        socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0)
        QTimer::singleShot(0, socket, answer);
}

} // namespace fakes
