#include "helper/proxy_server.h"

#include <QHostAddress>
#include <QtEndian>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>

namespace {

constexpr qint64 kMaxHead = 64 * 1024;
// Reading pauses while the other side has this much still to send.
constexpr qint64 kHighWater = 1024 * 1024;

// Pipes two connected sockets into each other until either side closes.
void splice(QTcpSocket *a, QTcpSocket *b)
{
    const auto pump = [](QTcpSocket *from, QTcpSocket *to) {
        if (to->bytesToWrite() > kHighWater)
            return;
        const QByteArray data = from->read(kHighWater);
        if (!data.isEmpty())
            to->write(data);
    };
    QObject::connect(a, &QTcpSocket::readyRead, b, [=] { pump(a, b); });
    QObject::connect(b, &QTcpSocket::readyRead, a, [=] { pump(b, a); });
    QObject::connect(a, &QTcpSocket::bytesWritten, b, [=] { pump(b, a); });
    QObject::connect(b, &QTcpSocket::bytesWritten, a, [=] { pump(a, b); });
    const auto close = [=] {
        for (QTcpSocket *s : {a, b}) {
            if (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() > 0)
                s->disconnectFromHost(); // flushes what is queued first
            else
                s->abort();
            s->deleteLater();
        }
    };
    QObject::connect(a, &QTcpSocket::disconnected, b, close, Qt::SingleShotConnection);
    QObject::connect(b, &QTcpSocket::disconnected, a, close, Qt::SingleShotConnection);
    // Bytes that arrived with the request belong to the tunnel.
    if (a->bytesAvailable())
        pump(a, b);
    if (b->bytesAvailable())
        pump(b, a);
}

// Connects to the destination; calls done(socket or null) once.
void connectTo(QObject *owner, const QString &host, quint16 port, std::function<void(QTcpSocket *)> done)
{
    auto *upstream = new QTcpSocket(owner);
    upstream->setProxy(QNetworkProxy::NoProxy);
    auto finished = std::make_shared<bool>(false);
    QObject::connect(upstream, &QTcpSocket::connected, owner, [=] {
        if (std::exchange(*finished, true))
            return;
        done(upstream);
    });
    QObject::connect(upstream, &QTcpSocket::errorOccurred, owner, [=] {
        if (std::exchange(*finished, true))
            return;
        upstream->deleteLater();
        done(nullptr);
    });
    upstream->connectToHost(host, port);
}

void handleSocks(QTcpSocket *client)
{
    auto buffer = std::make_shared<QByteArray>();
    auto stage = std::make_shared<int>(0); // 0 greeting, 1 request, 2 connecting
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    QObject::connect(client, &QTcpSocket::readyRead, client, [=] {
        if (*stage == 2)
            return;
        buffer->append(client->read(kMaxHead));
        if (*stage == 0) {
            if (buffer->size() < 2)
                return;
            const int methods = uchar(buffer->at(1));
            if (buffer->size() < 2 + methods)
                return;
            if (buffer->at(0) != 5 || !buffer->mid(2, methods).contains('\0')) {
                client->write(QByteArray("\x05\xff", 2));
                client->disconnectFromHost();
                return;
            }
            client->write(QByteArray("\x05\x00", 2));
            buffer->remove(0, 2 + methods);
            *stage = 1;
        }
        if (*stage == 1) {
            if (buffer->size() < 5)
                return;
            const auto fail = [client](char code) {
                client->write(QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
                client->disconnectFromHost();
            };
            const uchar cmd = uchar(buffer->at(1));
            const uchar atyp = uchar(buffer->at(3));
            QString host;
            int addrEnd = 0;
            if (atyp == 1) {
                addrEnd = 4 + 4;
                if (buffer->size() < addrEnd + 2)
                    return;
                host = QHostAddress(qFromBigEndian<quint32>(buffer->constData() + 4)).toString();
            } else if (atyp == 3) {
                const int len = uchar(buffer->at(4));
                addrEnd = 5 + len;
                if (buffer->size() < addrEnd + 2)
                    return;
                host = QString::fromLatin1(buffer->mid(5, len));
            } else if (atyp == 4) {
                addrEnd = 4 + 16;
                if (buffer->size() < addrEnd + 2)
                    return;
                host = QHostAddress(reinterpret_cast<const quint8 *>(buffer->constData() + 4)).toString();
            } else {
                return fail('\x08');
            }
            if (buffer->at(0) != 5 || cmd != 1)
                return fail('\x07');
            const quint16 port = qFromBigEndian<quint16>(buffer->constData() + addrEnd);
            buffer->remove(0, addrEnd + 2);
            *stage = 2;
            connectTo(client, host, port, [=](QTcpSocket *upstream) {
                if (!upstream)
                    return fail('\x05');
                client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
                if (!buffer->isEmpty())
                    upstream->write(*buffer);
                QObject::disconnect(client, nullptr, client, nullptr);
                splice(client, upstream);
            });
        }
    });
}

void handleHttp(QTcpSocket *client)
{
    auto buffer = std::make_shared<QByteArray>();
    auto busy = std::make_shared<bool>(false);
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    QObject::connect(client, &QTcpSocket::readyRead, client, [=] {
        if (*busy)
            return;
        buffer->append(client->read(kMaxHead));
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        const auto reply = [client](const char *status) {
            client->write(QByteArray("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
        };
        if (headEnd < 0) {
            if (buffer->size() > kMaxHead)
                reply("431 Request Header Fields Too Large");
            return;
        }
        QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
        if (requestLine.size() != 3)
            return reply("400 Bad Request");
        const QByteArray method = requestLine[0];
        const QByteArray body = buffer->mid(headEnd + 4);
        *busy = true;
        if (method == "CONNECT") {
            const QUrl authority = QUrl(QStringLiteral("//") + QString::fromLatin1(requestLine[1]));
            if (authority.host().isEmpty() || authority.port() <= 0)
                return reply("400 Bad Request");
            connectTo(client, authority.host(), quint16(authority.port()), [=](QTcpSocket *upstream) {
                if (!upstream)
                    return reply("502 Bad Gateway");
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                if (!body.isEmpty())
                    upstream->write(body);
                QObject::disconnect(client, nullptr, client, nullptr);
                splice(client, upstream);
            });
            return;
        }
        const QUrl url(QString::fromLatin1(requestLine[1]));
        if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
            return reply("400 Bad Request");
        // One request per connection: the origin sees an origin-form request and closes after it.
        QByteArray head = method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment) + ' ' + requestLine[2] + "\r\n";
        if (head.startsWith(method + "  "))
            head.replace(method.size() + 1, 0, "/");
        for (const QByteArray &raw : lines) {
            const QByteArray line = raw.trimmed();
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (line.isEmpty() || name.startsWith("proxy-") || name == "connection" || name == "keep-alive")
                continue;
            head += line + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        connectTo(client, url.host(), quint16(url.port(80)), [=](QTcpSocket *upstream) {
            if (!upstream)
                return reply("502 Bad Gateway");
            upstream->write(head + body);
            QObject::disconnect(client, nullptr, client, nullptr);
            splice(client, upstream);
        });
    });
}

bool listenOn(QTcpServer &server, int port, QString *error)
{
    server.setProxy(QNetworkProxy::NoProxy);
    if (server.listen(QHostAddress::LocalHost, quint16(port)))
        return true;
    *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server.errorString());
    return false;
}

} // namespace

bool ProxyServer::listen(int socksPort, int httpPort, QString *error)
{
    if (!listenOn(m_socks, socksPort, error) || !listenOn(m_http, httpPort, error))
        return false;
    connect(&m_socks, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_socks.nextPendingConnection())
            handleSocks(client);
    });
    connect(&m_http, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_http.nextPendingConnection())
            handleHttp(client);
    });
    return true;
}
