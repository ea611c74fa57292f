#pragma once
// A SOCKS5 server on 127.0.0.1 (RFC 1928, no authentication, CONNECT only) that
// records every CONNECT and relays to loopback only: a destination that is not a
// loopback address or "localhost" must be routed with setRoute, or it is refused
// with "host unreachable", so no test ever reaches another address.
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace fakes {

class FakeSocks5Server : public QObject {
    Q_OBJECT
public:
    struct Connect {
        QString host;     // as asked: a name (ATYP 3) or an address text
        quint16 port = 0;
        int addressType = 0;  // 1 IPv4, 3 domain name, 4 IPv6
    };

    explicit FakeSocks5Server(QObject *parent = nullptr);
    ~FakeSocks5Server() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    void close();

    // Switches.
    void setDelayMs(int ms) { m_delayMs = ms; }            // before answering each CONNECT
    void setReplyCode(quint8 rep) { m_replyCode = rep; }   // non-zero: refuse every CONNECT with it
    void setRoute(const QString &host, quint16 port, quint16 loopbackPort);

    QList<Connect> connects() const { return m_connects; }
    int requestCount() const { return m_connects.size(); }
    int connectionCount() const { return m_connections; }

private:
    friend class Socks5Session;
    QTcpServer m_server;
    QList<Connect> m_connects;
    QHash<QString, quint16> m_routes;
    int m_delayMs = 0;
    quint8 m_replyCode = 0;
    int m_connections = 0;
};

} // namespace fakes
