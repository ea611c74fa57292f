#pragma once
// A small HTTP/1.1 server on QTcpServer for the local control interface, the
// PAC script and the loopback fakes of remote services in tests. Keep-alive,
// pipelined requests answered in order, capped bodies and heads, idle and
// request time-outs, connections capped in all and for each peer (a peer on
// this machine is its user, which each request names), where a newcomer takes
// the place of the connection that has waited longest for a request;
// handlers may be synchronous or coroutines.
#include "engine/export.h"
#include "engine/http_request_parser.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <nlohmann/json_fwd.hpp>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;   // Content-Length and framing are the server's
    QByteArray body;       // sent as is; left out for HEAD, 204 and 304
    bool closeConnection = false;  // close after this response

    static HttpResponse text(const QString &text, int status = 200);  // text/plain; charset=utf-8
    static HttpResponse json(const QByteArray &json, int status = 200);  // application/json; charset=utf-8
    static HttpResponse json(const QJsonDocument &json, int status = 200);  // compact
    static HttpResponse json(const nlohmann::ordered_json &json, int status = 200);  // compact, keys in order
    static HttpResponse empty(int status);
    static HttpResponse bytes(const QByteArray &body, const QByteArray &contentType, int status = 200);

    HttpResponse &withHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.set(name, value);
        return *this;
    }
};

// "OK", "Not Found"...; empty for a status it does not know.
QByteArray httpReasonPhrase(int status);

class HttpConnection;

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &request)>;
    // Take the request by value: it must outlive the handler's suspensions.
    using AsyncHandler = std::function<QCoro::Task<HttpResponse>(HttpRequest request)>;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    // Port 0 takes a free port; port() then tells which. False (see
    // errorString()) when the address cannot be bound.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    // Stops listening and drops every open connection; handlers still running
    // finish, and their answers go nowhere.
    void close();
    bool isListening() const;
    QHostAddress serverAddress() const;
    quint16 port() const;
    QString errorString() const;
    // "http://127.0.0.1:<port>" ("http://[::1]:<port>" on IPv6).
    QString baseUrl() const;
    QString url(const QString &pathAndQuery) const { return baseUrl() + pathAndQuery; }

    // Exact, case-sensitive path (no query). With a method the route serves
    // only it (a GET route also serves HEAD); without one every method. A
    // later route for the same method and path replaces the earlier.
    void route(const QString &method, const QString &path, Handler handler);
    void route(const QString &method, const QString &path, AsyncHandler handler);
    void route(const QString &path, Handler handler);
    void route(const QString &path, AsyncHandler handler);
    // Answers what no route takes. Without one: 405 when the path has routes
    // for other methods, else 404.
    void setFallback(Handler handler);
    void setFallback(AsyncHandler handler);

    // Longer bodies are answered 413 (default 1 MiB).
    void setMaxBodySize(qint64 bytes);
    qint64 maxBodySize() const { return m_limits.maxBodySize; }
    void setLimits(const HttpRequestParser::Limits &limits) { m_limits = limits; }
    const HttpRequestParser::Limits &limits() const { return m_limits; }
    // A connection with no request in progress is closed after this long
    // (default 30 s; 0 never).
    void setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }
    int idleTimeout() const { return m_idleTimeoutMs; }
    // A request begun must arrive whole within this long from its first byte,
    // and a client must take its answers within it, or the connection is
    // answered 408 and closed (default 30 s; 0 never).
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeout() const { return m_requestTimeoutMs; }

    // Connections open at once, in all and for one peer (an address; on this
    // machine, a user), so no peer holds every connection or takes the process's
    // descriptors. The total counts everyone but this process's own user, whose
    // programs have their share apart: no crowd of other users shuts the owner out.
    // One past a limit closes the connection of that peer (or, past the total,
    // of anyone counted in it) that has waited longest for its next request,
    // so whoever holds connections open without asking cannot keep a newcomer
    // out; only when every one of them is being answered is the newcomer closed.
    struct ConnectionLimits {
        int total = 256;
        int perPeer = 64;
    };
    void setConnectionLimits(ConnectionLimits limits) { m_connectionLimits = limits; }
    const ConnectionLimits &connectionLimits() const { return m_connectionLimits; }

    int openConnections() const { return int(m_connections.size()); }

private:
    friend class HttpConnection;
    struct Route {
        QString method;  // empty: every method
        QString path;
        Handler sync;
        AsyncHandler async;
    };
    void addRoute(Route route);
    // The route for the request, else the fallback, else the default 404/405.
    Route resolve(const HttpRequest &request) const;
    void acceptConnections();
    void connectionEnded(const QString &peer, bool ownUser);
    // Closes the connection that has waited longest among those `among` takes,
    // none of which has a handler running; false when there is none.
    bool closeLongestWaiting(const std::function<bool(const HttpConnection &)> &among);
    quint64 nextWaitTicket() { return ++m_waitTickets; }

    QTcpServer m_server;
    QList<Route> m_routes;
    Route m_fallback;
    HttpRequestParser::Limits m_limits;
    int m_idleTimeoutMs = 30000;
    int m_requestTimeoutMs = 30000;
    ConnectionLimits m_connectionLimits;
    QList<HttpConnection *> m_connections;
    QHash<QString, int> m_connectionsOfPeer;
    int m_ownUserConnections = 0;
    quint64 m_waitTickets = 0;
};

} // namespace engine

QUORVIX_ENGINE_API_END
