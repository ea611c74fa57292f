#pragma once
// The stand-in's local proxies on 127.0.0.1: SOCKS5 (no authentication, CONNECT)
// and HTTP (CONNECT and absolute-URI requests), each relaying to the destination.
#include <QObject>
#include <QTcpServer>

class ProxyServer : public QObject {
    Q_OBJECT
public:
    bool listen(int socksPort, int httpPort, QString *error);

private:
    QTcpServer m_socks;
    QTcpServer m_http;
};
