#include "engine/http_server.h"

#include "engine/log_categories.h"
#include "engine/socket_owner.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace engine {

namespace {

// Time for a client to read an error answer before the socket closes under
// the rest of its upload (closing on unread input resets the connection).
constexpr int kLingerMs = 1000;
// How long a closing socket may take to flush before it is aborted.
constexpr int kCloseDeadlineMs = 5000;
constexpr qint64 kReadBufferSize = 256 * 1024;
// Answers a client has not taken yet, past which its next request waits: a
// client that pipelines without reading cannot pile up answers in memory.
constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;
// After the process ran out of descriptors, accepting starts again this much later.
constexpr int kAcceptRetryMs = 100;

QByteArray headerSafe(QByteArray value)
{
    // A handler may echo outside input into a header; never let it start a new line.
    for (char &c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return value;
}

bool isHeaderName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || c == ':')
            return false;
    }
    return true;
}

HttpResponse internalError()
{
    return HttpResponse::text(QStringLiteral("Internal Server Error"), 500);
}

// A handler that raised: one line printed, and the client gets a 500.
HttpResponse handlerFailed(const HttpRequest &request, const char *what = nullptr)
{
    if (what)
        qCWarning(lcEngineHttp).noquote() << "handler for" << request.method << request.path << "failed:" << what;
    else
        qCWarning(lcEngineHttp).noquote() << "handler for" << request.method << request.path << "failed";
    return internalError();
}

} // namespace

HttpResponse HttpResponse::text(const QString &text, int status)
{
    return bytes(text.toUtf8(), "text/plain; charset=utf-8", status);
}

HttpResponse HttpResponse::json(const QByteArray &json, int status)
{
    return bytes(json, "application/json; charset=utf-8", status);
}

HttpResponse HttpResponse::json(const QJsonDocument &json, int status)
{
    return HttpResponse::json(json.toJson(QJsonDocument::Compact), status);
}

HttpResponse HttpResponse::json(const nlohmann::ordered_json &json, int status)
{
    // Invalid UTF-8 in a text is replaced rather than thrown at the caller.
    return HttpResponse::json(QByteArray::fromStdString(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)), status);
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

HttpResponse HttpResponse::bytes(const QByteArray &body, const QByteArray &contentType, int status)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    if (!contentType.isEmpty())
        response.headers.set("Content-Type", contentType);
    return response;
}

QByteArray httpReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return {};
    }
}

// One accepted socket: parses its requests and answers them one at a time, in order.
class HttpConnection : public QObject {
public:
    HttpConnection(HttpServer *server, QTcpSocket *socket, QString peer, std::optional<uint> peerUid, bool ownUser)
        : QObject(server), m_server(server), m_socket(socket), m_parser(server->limits()), m_peer(std::move(peer)), m_peerUid(peerUid),
          m_ownUser(ownUser), m_waitingSince(server->nextWaitTicket())
    {
        socket->setParent(this);
        socket->setReadBufferSize(kReadBufferSize);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimer);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError || m_socket->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        });
        armWait();
        if (socket->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
    }

    ~HttpConnection() override
    {
        if (m_server && m_server->m_connections.removeOne(this))
            m_server->connectionEnded(m_peer, m_ownUser);
    }

    void drop() { m_socket->abort(); }

    const QString &peer() const { return m_peer; }
    bool ownUser() const { return m_ownUser; }
    // A handler runs for it, or its last answer is still going out: closing it
    // would lose the answer.
    bool answering() const { return m_busy || (m_phase == Phase::Closing && m_socket->bytesToWrite() > 0); }
    // Answered and on its way out.
    bool ending() const { return m_phase != Phase::Open; }
    // Larger for a later start of the wait for the next request.
    quint64 waitingSince() const { return m_waitingSince; }

    void finish(const HttpRequest &request, HttpResponse response)
    {
        m_busy = false;
        if (m_phase != Phase::Open)
            return;
        const bool close = response.closeConnection || !request.keepAlive;
        write(request, response, close);
        if (close) {
            closeNow();
            return;
        }
        if (m_server)
            m_waitingSince = m_server->nextWaitTicket();
        if (!m_inLoop)
            processBuffered();
    }

private:
    enum class Phase { Open, Lingering, Closing };

    void onReadyRead()
    {
        if (m_phase == Phase::Lingering) {
            m_socket->readAll();
            return;
        }
        // While a handler runs, input waits in the socket: a client cannot
        // pile up unbounded pipelined requests.
        if (m_busy || m_phase != Phase::Open)
            return;
        processBuffered();
    }

    void onBytesWritten()
    {
        if (!m_busy && m_phase == Phase::Open && !m_inLoop && m_socket->bytesToWrite() <= kMaxUnsentBytes)
            processBuffered();
    }

    bool outputBacklogged() const { return m_socket->bytesToWrite() > kMaxUnsentBytes; }

    void processBuffered()
    {
        m_inLoop = true;
        while (!m_busy && m_phase == Phase::Open && !outputBacklogged()) {
            if (m_socket->bytesAvailable() > 0)
                m_parser.feed(m_socket->readAll());
            const HttpParseOutcome outcome = m_parser.next();
            if (outcome == HttpParseOutcome::NeedMoreData) {
                if (m_parser.expectsContinue() && !m_continueSent) {
                    m_continueSent = true;
                    m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                break;
            }
            if (outcome != HttpParseOutcome::Complete) {
                answerParseFailure(outcome);
                break;
            }
            HttpRequest request = m_parser.takeRequest();
            request.peerAddress = m_socket->peerAddress();
            request.peerPort = m_socket->peerPort();
            request.peerUid = m_peerUid;
            m_continueSent = false;
            m_busy = true;
            m_waiting = Waiting::None;
            m_timer.stop();
            dispatch(std::move(request));
        }
        m_inLoop = false;
        armWait();
    }

    static QCoro::Task<void> runAsync(QPointer<HttpConnection> connection, HttpServer::AsyncHandler handler, HttpRequest request)
    {
        HttpResponse response;
        try {
            response = co_await handler(request);
        } catch (const std::exception &error) {
            response = handlerFailed(request, error.what());
        } catch (...) {
            response = handlerFailed(request);
        }
        // The client may have gone, or the server closed, while the handler ran.
        if (connection)
            connection->finish(request, std::move(response));
    }

    void dispatch(HttpRequest request)
    {
        const HttpServer::Route route = m_server->resolve(request);
        if (route.async) {
            runAsync(QPointer<HttpConnection>(this), route.async, std::move(request));
            return;
        }
        HttpResponse response;
        try {
            response = route.sync(request);
        } catch (const std::exception &error) {
            response = handlerFailed(request, error.what());
        } catch (...) {
            response = handlerFailed(request);
        }
        finish(request, std::move(response));
    }

    void answerTimeout()
    {
        HttpRequest request;
        request.method = QStringLiteral("GET");
        write(request, HttpResponse::text(QStringLiteral("Request Timeout: the request did not arrive in time"), 408), true);
        closeNow();
    }

    void answerParseFailure(HttpParseOutcome outcome)
    {
        const int status = httpStatusForOutcome(outcome);
        HttpRequest request;
        request.method = QStringLiteral("GET");
        HttpResponse response = HttpResponse::text(QString::fromLatin1(httpReasonPhrase(status)) + QStringLiteral(": ") + m_parser.errorString(), status);
        write(request, response, true);
        // The client may still be sending what we refused; read it away for a
        // moment so the answer is not lost to a reset.
        m_phase = Phase::Lingering;
        m_socket->readAll();
        m_timer.start(kLingerMs);
    }

    void write(const HttpRequest &request, const HttpResponse &response, bool close)
    {
        const int status = response.status >= 200 && response.status <= 599 ? response.status : 500;
        const bool bodyless = request.method == QLatin1String("HEAD") || status == 204 || status == 304;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
        for (const HttpHeaders::Field &field : response.headers.fields()) {
            const QByteArray name = field.first.toLower();
            if (name == "content-length" || name == "transfer-encoding" || name == "connection" || !isHeaderName(field.first))
                continue;
            head += field.first + ": " + headerSafe(field.second) + "\r\n";
        }
        if (status != 204)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (close)
            head += "Connection: close\r\n";
        else if (request.version == "HTTP/1.0")
            head += "Connection: keep-alive\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (!bodyless && !response.body.isEmpty())
            m_socket->write(response.body);
    }

    void closeNow()
    {
        m_phase = Phase::Closing;
        m_timer.start(kCloseDeadlineMs);
        m_socket->disconnectFromHost();
    }

    // What the connection waits for while no handler runs: a next request
    // (the idle time-out, restarted by nothing but an answer), or the rest of
    // one begun or the client taking its answers (the request time-out, counted
    // from the first byte, so a client sending a byte now and then is cut off).
    void armWait()
    {
        if (m_phase != Phase::Open || m_busy)
            return;
        const bool pending = !m_parser.idle() || m_socket->bytesAvailable() > 0 || outputBacklogged();
        if (!pending) {
            if (m_waiting == Waiting::Idle)
                return;
            m_waiting = Waiting::Idle;
            startOrStop(m_server ? m_server->idleTimeout() : 0);
        } else if (m_waiting != Waiting::Request) {
            m_waiting = Waiting::Request;
            startOrStop(m_server ? m_server->requestTimeout() : 0);
        }
    }

    void startOrStop(int ms)
    {
        if (ms > 0)
            m_timer.start(ms);
        else
            m_timer.stop();
    }

    void onTimer()
    {
        switch (m_phase) {
        case Phase::Open:
            if (m_busy)
                break;
            if (m_waiting == Waiting::Request && !m_parser.idle() && !outputBacklogged()) {
                answerTimeout();
                break;
            }
            closeNow();
            break;
        case Phase::Lingering:
            closeNow();
            break;
        case Phase::Closing:
            m_socket->abort();
            deleteLater();
            break;
        }
    }

    QPointer<HttpServer> m_server;
    QTcpSocket *m_socket;
    HttpRequestParser m_parser;
    QTimer m_timer;
    Phase m_phase = Phase::Open;
    enum class Waiting { None, Idle, Request } m_waiting = Waiting::None;
    bool m_busy = false;
    bool m_inLoop = false;
    bool m_continueSent = false;
    QString m_peer; // what the per-peer cap counts it under
    std::optional<uint> m_peerUid;
    bool m_ownUser = false; // counted apart from the total
    quint64 m_waitingSince = 0;
};

HttpServer::HttpServer(QObject *parent) : QObject(parent)
{
    // The listening socket must not follow an application-wide proxy.
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
    // Out of descriptors, Qt stops accepting for good: start again shortly, once
    // some have been given back, rather than never answer anyone again.
    connect(&m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        QTimer::singleShot(kAcceptRetryMs, this, [this] {
            if (m_server.isListening())
                m_server.resumeAccepting();
        });
    });
}

HttpServer::~HttpServer()
{
    close();
}

bool HttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_server.isListening())
        close();
    return m_server.listen(address, port);
}

void HttpServer::close()
{
    m_server.close();
    const QList<HttpConnection *> connections = m_connections;
    m_connections.clear();
    m_connectionsOfPeer.clear();
    m_ownUserConnections = 0;
    for (HttpConnection *connection : connections) {
        connection->drop();
        delete connection;
    }
}

bool HttpServer::isListening() const
{
    return m_server.isListening();
}

QHostAddress HttpServer::serverAddress() const
{
    return m_server.serverAddress();
}

quint16 HttpServer::port() const
{
    return m_server.serverPort();
}

QString HttpServer::errorString() const
{
    return m_server.errorString();
}

QString HttpServer::baseUrl() const
{
    QHostAddress address = m_server.serverAddress();
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address.isNull())
        address = QHostAddress(QHostAddress::LocalHost);
    else if (address == QHostAddress::AnyIPv6)
        address = QHostAddress(QHostAddress::LocalHostIPv6);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                                                             : address.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

void HttpServer::route(const QString &method, const QString &path, Handler handler)
{
    addRoute({method, path, std::move(handler), {}});
}

void HttpServer::route(const QString &method, const QString &path, AsyncHandler handler)
{
    addRoute({method, path, {}, std::move(handler)});
}

void HttpServer::route(const QString &path, Handler handler)
{
    addRoute({QString(), path, std::move(handler), {}});
}

void HttpServer::route(const QString &path, AsyncHandler handler)
{
    addRoute({QString(), path, {}, std::move(handler)});
}

void HttpServer::setFallback(Handler handler)
{
    m_fallback = {QString(), QString(), std::move(handler), {}};
}

void HttpServer::setFallback(AsyncHandler handler)
{
    m_fallback = {QString(), QString(), {}, std::move(handler)};
}

void HttpServer::setMaxBodySize(qint64 bytes)
{
    m_limits.maxBodySize = bytes;
}

void HttpServer::addRoute(Route route)
{
    m_routes.removeIf([&route](const Route &r) { return r.method == route.method && r.path == route.path; });
    m_routes.append(std::move(route));
}

HttpServer::Route HttpServer::resolve(const HttpRequest &request) const
{
    const Route *anyMethod = nullptr;
    const Route *getForHead = nullptr;
    QStringList allowed;
    for (const Route &route : m_routes) {
        if (route.path != request.path)
            continue;
        if (route.method == request.method)
            return route;
        if (route.method.isEmpty())
            anyMethod = &route;
        else
            allowed.append(route.method);
        if (route.method == QLatin1String("GET") && request.method == QLatin1String("HEAD"))
            getForHead = &route;
    }
    if (getForHead)
        return *getForHead;
    if (anyMethod)
        return *anyMethod;
    if (m_fallback.sync || m_fallback.async)
        return m_fallback;
    if (!allowed.isEmpty()) {
        if (allowed.contains(QLatin1String("GET")))
            allowed.append(QStringLiteral("HEAD"));
        const QByteArray allow = allowed.join(QStringLiteral(", ")).toLatin1();
        return {QString(), QString(), [allow](const HttpRequest &) {
                    return HttpResponse::text(QStringLiteral("Method Not Allowed"), 405).withHeader("Allow", allow);
                }, {}};
    }
    return {QString(), QString(), [](const HttpRequest &) { return HttpResponse::text(QStringLiteral("Not Found"), 404); }, {}};
}

void HttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // On this machine every peer is the same address: it is told apart by its user.
        std::optional<uint> uid;
        if (socket->peerAddress().isLoopback())
            uid = tcpPeerOwner(socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
        const QString peer = uid ? QStringLiteral("uid:%1").arg(*uid) : socket->peerAddress().toString();
        const bool ownUser = uid && *uid == uint(::geteuid());
        const bool room = (m_connectionsOfPeer.value(peer) < m_connectionLimits.perPeer
                           || closeLongestWaiting([&peer](const HttpConnection &c) { return c.peer() == peer; }))
                          && (ownUser || int(m_connections.size()) - m_ownUserConnections < m_connectionLimits.total
                              || closeLongestWaiting([](const HttpConnection &c) { return !c.ownUser(); }));
        if (!room) {
            socket->abort();
            delete socket;
            continue;
        }
        ++m_connectionsOfPeer[peer];
        if (ownUser)
            ++m_ownUserConnections;
        m_connections.append(new HttpConnection(this, socket, peer, uid, ownUser));
    }
}

bool HttpServer::closeLongestWaiting(const std::function<bool(const HttpConnection &)> &among)
{
    // One already answered and closing goes first: it waits for nothing.
    HttpConnection *longest = nullptr;
    const auto before = [](const HttpConnection &a, const HttpConnection &b) {
        return a.ending() != b.ending() ? a.ending() : a.waitingSince() < b.waitingSince();
    };
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (!connection->answering() && among(*connection) && (!longest || before(*connection, *longest)))
            longest = connection;
    }
    if (!longest)
        return false;
    longest->drop();
    delete longest;
    return true;
}

void HttpServer::connectionEnded(const QString &peer, bool ownUser)
{
    if (ownUser)
        --m_ownUserConnections;
    const auto it = m_connectionsOfPeer.find(peer);
    if (it != m_connectionsOfPeer.end() && --it.value() <= 0)
        m_connectionsOfPeer.erase(it);
}

} // namespace engine
