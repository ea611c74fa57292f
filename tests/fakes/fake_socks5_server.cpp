#include "fakes/fake_socks5_server.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace fakes {

namespace {
QString routeKey(const QString &host, quint16 port) { return host.toLower() + QLatin1Char(':') + QString::number(port); }
}

// One client connection: greeting, CONNECT, then a byte relay to loopback.
class Socks5Session : public QObject {
    Q_OBJECT
public:
    Socks5Session(FakeSocks5Server *owner, QTcpSocket *client) : QObject(client), m_owner(owner), m_client(client)
    {
        connect(client, &QTcpSocket::readyRead, this, &Socks5Session::onClientData);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

private:
    enum class State { Greeting, Request, Connecting, Relaying, Done };

    void onClientData()
    {
        m_buffer += m_client->readAll();
        if (m_state == State::Greeting)
            handleGreeting();
        if (m_state == State::Request)
            handleRequest();
        if (m_state == State::Relaying && m_upstream && !m_buffer.isEmpty()) {
            m_upstream->write(m_buffer);
            m_buffer.clear();
        }
    }

    void handleGreeting()
    {
        if (m_buffer.size() < 2)
            return;
        const int n = quint8(m_buffer[1]);
        if (m_buffer[0] != 5) {
            m_client->abort();
            return;
        }
        if (m_buffer.size() < 2 + n)
            return;
        const bool noAuth = m_buffer.mid(2, n).contains(char(0));
        m_buffer.remove(0, 2 + n);
        m_client->write(QByteArray::fromHex(noAuth ? "0500" : "05ff"));
        if (!noAuth) {
            m_client->disconnectFromHost();
            m_state = State::Done;
            return;
        }
        m_state = State::Request;
    }

    void handleRequest()
    {
        if (m_buffer.size() < 5)
            return;
        const int atyp = quint8(m_buffer[3]);
        int addrLen = 0;
        if (atyp == 1)
            addrLen = 4;
        else if (atyp == 4)
            addrLen = 16;
        else if (atyp == 3)
            addrLen = 1 + quint8(m_buffer[4]);
        else {
            reply(8);
            return;
        }
        if (m_buffer.size() < 4 + addrLen + 2)
            return;
        FakeSocks5Server::Connect c;
        c.addressType = atyp;
        const QByteArray addr = m_buffer.mid(4, addrLen);
        if (atyp == 1)
            c.host = QHostAddress(qFromBigEndian<quint32>(addr.constData())).toString();
        else if (atyp == 4)
            c.host = QHostAddress(reinterpret_cast<const quint8 *>(addr.constData())).toString();
        else
            c.host = QString::fromLatin1(addr.mid(1));
        c.port = qFromBigEndian<quint16>(m_buffer.constData() + 4 + addrLen);
        const int cmd = quint8(m_buffer[1]);
        m_buffer.remove(0, 4 + addrLen + 2);
        m_state = State::Connecting;
        m_owner->m_connects.append(c);
        if (cmd != 1) {
            reply(7);
            return;
        }
        QPointer<Socks5Session> self(this);
        QTimer::singleShot(m_owner->m_delayMs, this, [self, c] {
            if (self)
                self->openUpstream(c);
        });
    }

    void openUpstream(const FakeSocks5Server::Connect &c)
    {
        if (m_owner->m_replyCode != 0) {
            reply(m_owner->m_replyCode);
            return;
        }
        QHostAddress target;
        quint16 port = c.port;
        const auto route = m_owner->m_routes.constFind(routeKey(c.host, c.port));
        if (route != m_owner->m_routes.constEnd()) {
            target = QHostAddress::LocalHost;
            port = *route;
        } else if (c.host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
            target = QHostAddress::LocalHost;
        } else if (!target.setAddress(c.host) || !target.isLoopback()) {
            reply(4);
            return;
        }
        m_upstream = new QTcpSocket(this);
        m_upstream->setProxy(QNetworkProxy::NoProxy);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            reply(0);
            m_state = State::Relaying;
            if (!m_buffer.isEmpty()) {
                m_upstream->write(m_buffer);
                m_buffer.clear();
            }
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_client->write(m_upstream->readAll()); });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_state == State::Connecting)
                reply(5);
            else
                m_client->disconnectFromHost();
        });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] {
            if (m_client->state() == QAbstractSocket::ConnectedState)
                m_client->disconnectFromHost();
        });
        connect(m_client, &QTcpSocket::disconnected, m_upstream, [this] { m_upstream->disconnectFromHost(); });
        m_upstream->connectToHost(target, port);
    }

    // Any non-zero code ends the session, as RFC 1928 asks.
    void reply(quint8 rep)
    {
        // VER REP RSV ATYP(IPv4) BND.ADDR BND.PORT
        QByteArray r = QByteArray::fromHex("05000001000000000000");
        r[1] = char(rep);
        m_client->write(r);
        if (rep != 0) {
            m_state = State::Done;
            m_client->disconnectFromHost();
        }
    }

    FakeSocks5Server *m_owner;
    QTcpSocket *m_client;
    QPointer<QTcpSocket> m_upstream;
    QByteArray m_buffer;
    State m_state = State::Greeting;
};

FakeSocks5Server::FakeSocks5Server(QObject *parent) : QObject(parent)
{
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            new Socks5Session(this, socket);
        }
    });
}

FakeSocks5Server::~FakeSocks5Server() = default;

bool FakeSocks5Server::listen(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
quint16 FakeSocks5Server::port() const { return m_server.serverPort(); }
void FakeSocks5Server::close() { m_server.close(); }

void FakeSocks5Server::setRoute(const QString &host, quint16 port, quint16 loopbackPort)
{
    m_routes.insert(routeKey(host, port), loopbackPort);
}

} // namespace fakes

#include "fake_socks5_server.moc"
