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
// The start and stop routes answer only programs of the user running Quorvix
// (the kernel names the owner of each loopback connection) that ask directly,
// from 127.0.0.1: a request the helper's local proxies pass on comes under the
// helper's user but may be anyone's, so it is refused. No other user holds
// more than its share of the connections, and the owner's programs have room
// of their own.
// The proxy routes take only GET, POST, PUT and DELETE (and OPTIONS); only the
// echo reads a request's body, off the UI thread.
#include "engine/http_server.h"
#include "utils/server_record.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

// What the start and stop routes do with the proxy; ProxyService by default.
struct ProxyControl {
    std::function<QCoro::Task<ServerRecord>()> getCurrentServerConfig;
    // A start from now: a running proxy is stopped and started again.
    std::function<QCoro::Task<QVariantMap>(ServerRecord)> startProxy;
    // True once no service runs.
    std::function<QCoro::Task<bool>()> stopProxy;
    // A stop has something to do: a proxy runs or is on its way up or down.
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

    bool isRunning() const { return m_server != nullptr; }
    quint16 port() const { return m_port; }
    int openConnections() const { return m_server ? m_server->openConnections() : 0; }

    // Longer bodies are answered 413 unread.
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
    // Connections open at once, of all other users together and of any one user
    // (this user's own included, apart from the total), and how long an idle
    // one, or one whose request is slow to come, is kept.
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxConnectionsPerPeer = 16;
    static constexpr int kIdleTimeoutMs = 10000;
    static constexpr int kRequestTimeoutMs = 10000;

    // Tests replace the proxy operations; an empty control restores ProxyService.
    void setProxyControl(ProxyControl control);

    static QByteArray pacScript(qint64 httpPort);

private:
    using Json = nlohmann::ordered_json;
    // A plain route: one that does not read the request's body.
    using RouteBody = std::function<engine::HttpResponse(const engine::HttpRequest &request)>;
    // A route's failure: the status and the error text.
    struct RouteError {
        int status = 200;
        QString error;
    };

    HttpServerService();
    void addRoutes(engine::HttpServer &server);
    engine::HttpServer::Handler plainRoute(RouteBody body);
    QCoro::Task<engine::HttpResponse> _proxyRoute(engine::HttpRequest request, bool start);
    // Nothing on success.
    QCoro::Task<std::optional<RouteError>> _startProxy();
    QCoro::Task<std::optional<RouteError>> _stopProxy();
    QCoro::Task<engine::HttpResponse> _echoRoute(engine::HttpRequest request);
    // The echo's reply body, on any thread; empty for a body nested too deep.
    static QByteArray echoReply(const engine::HttpRequest &request);
    // The answer to a request that does not reach its route: a refusal or the
    // answer to OPTIONS; nothing when the route may run.
    std::optional<engine::HttpResponse> screen(const engine::HttpRequest &request, bool proxyRoute) const;
    bool hostAllowed(const engine::HttpRequest &request) const;
    // A program of the user's, on the other end itself: not through the
    // helper's proxies, and known to the kernel. Asks /proc: off the UI thread.
    QCoro::Task<bool> askedDirectly(const engine::HttpRequest &request) const;
    bool sameOriginOrNotBrowser(const engine::HttpRequest &request) const;

    QPointer<engine::HttpServer> m_server;
    quint16 m_port = 0;
    QString m_version;
    ProxyControl m_control;
};
