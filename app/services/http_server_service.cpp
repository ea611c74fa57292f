#include "services/http_server_service.h"

#include "engine/device_info.h"
#include "services/net_controller_event_bus.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <exception>

#include <QCoro/QCoroTimer>
#include <nlohmann/json.hpp>

using OJson = nlohmann::ordered_json;

namespace {

const QString kNotEnabled = QStringLiteral("Proxy API is not enabled. Please enable it in settings.");

std::string str(const QString &s) { return s.toStdString(); }

QString timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

ProxyControl defaultControl()
{
    ProxyControl c;
    c.getCurrentServerConfig = []() { return ProxyService::instance().getCurrentServerConfig(); };
    c.startProxy = [](ServerRecord record) { return ProxyService::instance().startProxy(std::move(record)); };
    c.stopProxy = []() { return ProxyService::instance().stopProxy(); };
    c.isRunning = []() { return ProxyService::instance().isRunning(); };
    c.notifyEvent = [](int type) { NetControllerEventBus::notifyEvent(type); };
    return c;
}

bool isProxyRoute(const QString &path)
{
    return path == QLatin1String("/api/proxy/start") || path == QLatin1String("/api/proxy/stop");
}

void setJson(ControlReply &reply, int status, const OJson &body)
{
    reply.status = status;
    try {
        reply.body = QByteArray::fromStdString(body.dump());
    } catch (const std::exception &) {
        // Text that is not valid UTF-8 cannot be encoded.
        reply.status = 500;
        reply.body.clear();
    }
}

OJson failure(const QString &error)
{
    return OJson{{"success", false}, {"error", str(error)}};
}

constexpr int kMaxHeaderBytes = 64 * 1024;
const char *const kBusy = "_quorvixBusy";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

QByteArray serialize(const ControlReply &reply, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += reply.body;
    return out;
}

// Answers a request the server cannot take, then closes the connection.
void refuse(QTcpSocket *socket, int status, const QString &error)
{
    ControlReply reply;
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    setJson(reply, status, failure(error));
    socket->write(serialize(reply, false));
    socket->disconnectFromHost();
}

} // namespace

QByteArray ControlReply::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

HttpServerService &HttpServerService::instance()
{
    static HttpServerService *service = new HttpServerService;
    return *service;
}

HttpServerService::HttpServerService() : m_control(defaultControl()) {}

HttpServerService::~HttpServerService() = default;

QCoro::Task<bool> HttpServerService::startServer()
{
    if (m_running)
        co_return true;
    m_version = engine::PackageInfo::version();
    const qint64 port = AppSetting::getUserIntConfig(QStringLiteral("valid_port"), 18083);
    auto *server = new QTcpServer(this);
    // A listening socket would otherwise follow the application proxy.
    server->setProxy(QNetworkProxy::NoProxy);
    if (port < 0 || port > 65535 || !server->listen(QHostAddress(QStringLiteral("127.0.0.1")), quint16(port))) {
        delete server;
        m_running = false;
        co_return false;
    }
    m_server = server;
    m_port = server->serverPort();
    m_running = true;
    connect(server, &QTcpServer::newConnection, this, &HttpServerService::acceptConnections);
    connect(server, &QObject::destroyed, this, [this] { m_running = false; });
    qInfo().noquote() << QStringLiteral("[HttpServerService] Server started at http://127.0.0.1:%1").arg(m_port);
    co_return true;
}

QCoro::Task<void> HttpServerService::stopServer()
{
    if (m_running && m_server) {
        const QList<QTcpSocket *> open = m_server->findChildren<QTcpSocket *>();
        m_server->close();
        for (QTcpSocket *socket : open)
            socket->abort();
        delete m_server.data();
    }
    m_server.clear();
    m_running = false;
    co_return;
}

void HttpServerService::acceptConnections()
{
    while (QTcpSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Takes the next whole request from the socket's buffer, one at a time per connection.
void HttpServerService::readRequests(QTcpSocket *socket)
{
    if (socket->property(kBusy).toBool() || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    const int headerEnd = pending.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (pending.size() > kMaxHeaderBytes)
            refuse(socket, 431, QStringLiteral("Request header too large"));
        return;
    }
    const QList<QByteArray> lines = pending.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(socket, 400, QStringLiteral("Malformed request"));
        return;
    }
    ControlRequest request;
    request.method = requestLine[0];
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon <= 0) {
            refuse(socket, 400, QStringLiteral("Malformed header"));
            return;
        }
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        // A repeated Host could smuggle a second name past the check.
        if (name == "host" && request.headers.contains("host")) {
            refuse(socket, 400, QStringLiteral("Repeated Host header"));
            return;
        }
        request.headers.insert(name, value);
    }
    if (request.headers.contains("transfer-encoding")) {
        refuse(socket, 411, QStringLiteral("Content-Length required"));
        return;
    }
    bool lengthOk = true;
    const qint64 length = request.headers.value("content-length", "0").toLongLong(&lengthOk);
    if (!lengthOk || length < 0) {
        refuse(socket, 400, QStringLiteral("Malformed Content-Length"));
        return;
    }
    if (length > kMaxBodyBytes) {
        refuse(socket, 413, QStringLiteral("Request body too large"));
        return;
    }
    if (pending.size() < headerEnd + 4 + length)
        return;
    socket->read(headerEnd + 4);
    request.body = socket->read(length);

    const QByteArray target = requestLine[1];
    const int q = target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    if (q >= 0) {
        // Form encoding: "+" is a space.
        QUrlQuery query(QString::fromUtf8(target.mid(q + 1)).replace(QLatin1Char('+'), QLatin1String("%20")));
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            request.queryItems.append(item);
    }
    const QByteArray connection = request.headers.value("connection").toLower();
    const bool keepAlive = requestLine[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
    socket->setProperty(kBusy, true);
    serveOne(QPointer<QTcpSocket>(socket), std::move(request), keepAlive);
}

QCoro::Task<void> HttpServerService::serveOne(QPointer<QTcpSocket> socket, ControlRequest request, bool keepAlive)
{
    QPointer<HttpServerService> self(this);
    const ControlReply reply = co_await _handleRequest(std::move(request));
    if (!self || !socket)
        co_return;
    socket->write(serialize(reply, keepAlive));
    socket->setProperty(kBusy, false);
    if (!keepAlive) {
        socket->disconnectFromHost();
        co_return;
    }
    if (socket->bytesAvailable() > 0)
        readRequests(socket);
}

void HttpServerService::setProxyControl(ProxyControl control)
{
    m_control = control.startProxy ? std::move(control) : defaultControl();
}

QByteArray HttpServerService::pacScript(qint64 httpPort)
{
    return QByteArrayLiteral("function FindProxyForURL(url, host) {\n"
                             "    if (isPlainHostName(host) || shExpMatch(host, \"*.local\")) {\n"
                             "        return \"DIRECT\";\n"
                             "    }\n"
                             "    if (/^[0-9.]+$/.test(host)) {\n"
                             "        if (isInNet(host, \"10.0.0.0\", \"255.0.0.0\") ||\n"
                             "            isInNet(host, \"172.16.0.0\", \"255.240.0.0\") ||\n"
                             "            isInNet(host, \"192.168.0.0\", \"255.255.0.0\") ||\n"
                             "            isInNet(host, \"127.0.0.0\", \"255.255.255.0\")) {\n"
                             "            return \"DIRECT\";\n"
                             "        }\n"
                             "    }\n"
                             "    return \"PROXY 127.0.0.1:")
        + QByteArray::number(httpPort) + QByteArrayLiteral("\";\n}\n");
}

bool HttpServerService::hostAllowed(const ControlRequest &request) const
{
    const QByteArray host = request.headers.value("host").trimmed().toLower();
    const QByteArray port = QByteArray::number(m_port);
    for (const char *name : {"127.0.0.1", "localhost"}) {
        if (host == QByteArray(name) + ':' + port)
            return true;
        if (m_port == 80 && host == name)
            return true;
    }
    return false;
}

bool HttpServerService::sameOriginOrNotBrowser(const ControlRequest &request) const
{
    if (request.headers.value("sec-fetch-site").trimmed().toLower() == "cross-site")
        return false;
    if (!request.headers.contains("origin"))
        return true;
    const QByteArray origin = request.headers.value("origin").trimmed().toLower();
    const QByteArray port = QByteArray::number(m_port);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

QCoro::Task<HttpServerService::RouteError> HttpServerService::_startProxy()
{
    const ProxyControl control = m_control;
    const ServerRecord server = co_await control.getCurrentServerConfig();
    if (server.isEmpty())
        co_return RouteError{400, QStringLiteral("No server config found")};
    if (!AppSetting::getUserBoolConfig(QStringLiteral("enable_proxy_api"), true))
        co_return RouteError{400, kNotEnabled};
    if (control.isRunning()) {
        co_await control.stopProxy();
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    }
    const QVariantMap reply = co_await control.startProxy(server);
    control.notifyEvent(NetControllerEventProxyOrSignInChanged);
    // The host may refuse ("Proxy is running", a failed install): say so.
    if (reply.value(QStringLiteral("success")).toBool() != true) {
        QString error = reply.value(QStringLiteral("error")).toString();
        co_return RouteError{502, error.isEmpty() ? QStringLiteral("Proxy start failed") : error};
    }
    co_return RouteError{};
}

QCoro::Task<HttpServerService::RouteError> HttpServerService::_stopProxy()
{
    const ProxyControl control = m_control;
    if (!AppSetting::getUserBoolConfig(QStringLiteral("enable_proxy_api"), true))
        co_return RouteError{400, kNotEnabled};
    if (!control.isRunning())
        co_return RouteError{400, QStringLiteral("Proxy server is not running")};
    co_await control.stopProxy();
    auto notify = control.notifyEvent;
    QTimer::singleShot(100, [notify] { notify(NetControllerEventProxyOrSignInChanged); });
    co_return RouteError{};
}

QCoro::Task<ControlReply> HttpServerService::_handleRequest(ControlRequest request)
{
    QPointer<HttpServerService> self(this);
    ControlReply reply;
    const bool proxyRoute = isProxyRoute(request.path);
    if (!proxyRoute) {
        reply.headers = {{"Access-Control-Allow-Origin", "*"},
                         {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
                         {"Access-Control-Allow-Headers", "Content-Type"}};
    }
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));

    if (!hostAllowed(request)) {
        setJson(reply, 403, failure(QStringLiteral("Host not allowed")));
        co_return reply;
    }
    if (proxyRoute && !sameOriginOrNotBrowser(request)) {
        setJson(reply, 403, failure(QStringLiteral("Cross-origin requests are not allowed on this route")));
        co_return reply;
    }
    if (request.method == "OPTIONS") {
        reply.status = 200;
        co_return reply;
    }
    if (request.body.size() > kMaxBodyBytes) {
        setJson(reply, 413, failure(QStringLiteral("Request body too large")));
        co_return reply;
    }

    OJson bodyParams = OJson::object();
    if ((request.method == "POST" || request.method == "PUT") && !request.body.isEmpty()) {
        try {
            const OJson parsed = OJson::parse(request.body.constData(), request.body.constData() + request.body.size());
            if (parsed.is_object())
                bodyParams = parsed;
        } catch (const std::exception &) {
            setJson(reply, 400, failure(QStringLiteral("Malformed JSON body")));
            co_return reply;
        }
    }

    const QString &path = request.path;
    if (path == QLatin1String("/")) {
        reply.headers.removeLast();
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-ns-proxy-autoconfig")));
        reply.body = pacScript(AppSetting::getUserIntConfig(QStringLiteral("httpPort"), 2026));
        co_return reply;
    }
    if (path == QLatin1String("/health")) {
        setJson(reply, 200, OJson{{"status", "ok"}, {"message", "HTTP Server is running"}, {"timestamp", str(timestamp())}});
    } else if (path == QLatin1String("/api/status")) {
        setJson(reply, 200,
                OJson{{"success", true},
                      {"data", OJson{{"server", "running"}, {"version", str(m_version)}, {"uptime", str(timestamp())}}}});
    } else if (path == QLatin1String("/api/info")) {
        setJson(reply, 200,
                OJson{{"success", true},
                      {"data", OJson{{"name", "Quorvix HTTP Server"},
                                     {"description", "Simple HTTP server for Quorvix application"},
                                     {"endpoints", {"/health", "/api/status", "/api/info", "/api/echo",
                                                    "/api/proxy/start", "/api/proxy/stop"}}}}});
    } else if (path == QLatin1String("/api/echo")) {
        OJson query = OJson::object();
        for (const auto &item : request.queryItems)
            query[str(item.first)] = str(item.second);
        setJson(reply, 200,
                OJson{{"success", true}, {"method", request.method.toStdString()}, {"queryParams", query},
                      {"bodyParams", bodyParams}, {"message", "Echo endpoint - returns all parameters"}});
    } else if (proxyRoute) {
        const bool start = path == QLatin1String("/api/proxy/start");
        RouteError outcome;
        try {
            // Not a conditional expression: g++ 12 evaluates both co_await operands of ?:.
            if (start)
                outcome = co_await _startProxy();
            else
                outcome = co_await _stopProxy();
        } catch (const std::exception &e) {
            outcome = RouteError{500, QString::fromUtf8(e.what())};
        } catch (...) {
            outcome = RouteError{500, QStringLiteral("Unknown error")};
        }
        if (!self)
            co_return reply;
        if (!outcome.error.isEmpty()) {
            if (outcome.status == 500)
                qWarning().noquote() << "[HttpServerService] Proxy " + QString(start ? "start" : "stop")
                        + " failed: " + outcome.error;
            setJson(reply, outcome.status, failure(outcome.error));
        } else {
            setJson(reply, 200,
                    OJson{{"success", true}, {"message", start ? "Proxy started" : "Proxy stopped"},
                          {"timestamp", str(timestamp())}});
        }
    } else {
        setJson(reply, 404, OJson{{"success", false}, {"error", "Endpoint not found"}, {"path", str(path)}});
    }
    co_return reply;
}
