#pragma once
// The stand-in's local proxies on 127.0.0.1: SOCKS5 (no authentication, CONNECT)
// and HTTP (CONNECT and absolute-URI requests), each relaying to the destination.
#include <QObject>

#include <memory>

class ProxyServer : public QObject {
    Q_OBJECT
public:
    ProxyServer();
    ~ProxyServer() override;
    bool listen(int socksPort, int httpPort, QString *error);

private:
    class Listener;
    std::unique_ptr<Listener> m_socks;
    std::unique_ptr<Listener> m_http;
};
