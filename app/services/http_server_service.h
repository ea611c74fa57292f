#pragma once
// The loopback control interface and PAC server on 127.0.0.1:"valid_port".
// "/" serves the proxy auto-configuration script; the JSON routes report health,
// status and a description, echo a request, and start and stop the proxy.
//
// Local web pages must not drive it: a request whose Host is not 127.0.0.1 or
// localhost at the listening port is refused (DNS rebinding), and the start and
// stop routes refuse cross-site browser requests (an Origin of another origin,
// or Sec-Fetch-Site "cross-site") and carry no permissive cross-origin headers.
// curl and other non-browser clients send neither header and keep working.
#include "utils/server_record.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

class QTcpServer;
class QTcpSocket;

// One request as the control interface sees it.
struct ControlRequest {
    QByteArray method;
    QString path;                                 // without the query
    QList<QPair<QString, QString>> queryItems;    // decoded, in order
    QHash<QByteArray, QByteArray> headers;        // names in lower case
    QByteArray body;
};

struct ControlReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

// What the start and stop routes do with the proxy; ProxyService by default.
struct ProxyControl {
    std::function<QCoro::Task<ServerRecord>()> getCurrentServerConfig;
    std::function<QCoro::Task<QVariantMap>(ServerRecord)> startProxy;
    std::function<QCoro::Task<bool>()> stopProxy;
    std::function<bool()> isRunning;
    std::function<void(int)> notifyEvent;
};

class HttpServerService : public QObject {
    Q_OBJECT
public:
    static HttpServerService &instance();
    ~HttpServerService() override;

    // True when the server runs (already or now); false when binding failed.
    QCoro::Task<bool> startServer();
    QCoro::Task<void> stopServer();

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }

    // Bodies above this size are answered 413 unread.
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    // Tests replace the proxy operations; an empty control restores ProxyService.
    void setProxyControl(ProxyControl control);

    // One request, whatever the transport; the server calls it for each request.
    QCoro::Task<ControlReply> _handleRequest(ControlRequest request);

    static QByteArray pacScript(qint64 httpPort);

private:
    HttpServerService();
    // A route's failure: the status and the error text; an empty text is success.
    struct RouteError {
        int status = 200;
        QString error;
    };
    QCoro::Task<RouteError> _startProxy();
    QCoro::Task<RouteError> _stopProxy();
    bool hostAllowed(const ControlRequest &request) const;
    bool sameOriginOrNotBrowser(const ControlRequest &request) const;

    QString m_version;
    void acceptConnections();
    void readRequests(QTcpSocket *socket);
    QCoro::Task<void> serveOne(QPointer<QTcpSocket> socket, ControlRequest request, bool keepAlive);

    QPointer<QTcpServer> m_server;
    bool m_running = false;
    quint16 m_port = 0;
    ProxyControl m_control;
};
