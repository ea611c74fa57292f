#include "services/http_server_service.h"

#include "engine/device_info.h"
#include "engine/outside_json.h"
#include "engine/instance_reset.h"
#include "engine/socket_owner.h"
#include "engine/system_paths.h"
#include "services/net_controller_event_bus.h"
#include "services/proxy_service.h"
#include "utils/log_categories.h"
#include "utils/service_ports.h"
#include "utils/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>
#include <exception>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

using Json = nlohmann::ordered_json;
using engine::HttpRequest;
using engine::HttpResponse;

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
    c.startProxy = [](ServerRecord record) { return ProxyService::instance().restartProxy(std::move(record)); };
    c.stopProxy = []() { return ProxyService::instance().stopProxy(); };
    c.isRunning = []() { return ProxyService::instance().mayBeRunning(); };
    c.notifyEvent = [](int type) { NetControllerEventBus::notifyEvent(type); };
    return c;
}

const QString kOnlyDirect = QStringLiteral("Requests passed on by a proxy may not use this route");

// The helper's executable as a process started from it names it: the real path,
// with " (deleted)" once a reinstall has replaced the file.
QString helperExecutable()
{
    const QFileInfo tool(engine::systemPath(QStringLiteral("/Library/Application Support/Morvane/kestro")));
    const QString folder = QFileInfo(tool.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? tool.absoluteFilePath() : folder + u'/' + tool.fileName();
}

bool runsTheHelper(pid_t pid, const QString &helper)
{
    char target[4096];
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n <= 0)
        return false;
    QString exe = QFile::decodeName(QByteArray(target, n));
    if (exe.endsWith(QLatin1String(" (deleted)")))
        exe.chop(10);
    return exe == helper;
}

HttpResponse failure(int status, const QString &error)
{
    return HttpResponse::json(Json{{"success", false}, {"error", str(error)}}, status);
}

HttpResponse withCors(HttpResponse response)
{
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.headers.set("Access-Control-Allow-Headers", "Content-Type");
    return response;
}

} // namespace

HttpServerService &HttpServerService::instance()
{
    static HttpServerService *service = nullptr;
    return engine::resettableInstance(service, [] { return new HttpServerService; });
}

HttpServerService::HttpServerService() : m_control(defaultControl()) {}

HttpServerService::~HttpServerService() = default;

QCoro::Task<bool> HttpServerService::startServer()
{
    if (m_server)
        co_return true;
    m_version = engine::PackageInfo::version();
    const qint64 port = Setting::validPort.get();
    auto *server = new engine::HttpServer(this);
    server->setMaxBodySize(kMaxBodyBytes);
    // Every program of every user on the machine can reach it: none may hold it.
    server->setConnectionLimits({kMaxConnections, kMaxConnectionsPerPeer});
    server->setIdleTimeout(kIdleTimeoutMs);
    server->setRequestTimeout(kRequestTimeoutMs);
    if (port < 0 || port > 65535 || !server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) {
        delete server;
        co_return false;
    }
    m_server = server;
    m_port = server->port();
    addRoutes(*server);
    qCInfo(lcControl).noquote() << QStringLiteral("Server started at http://127.0.0.1:%1").arg(m_port);
    co_return true;
}

QCoro::Task<void> HttpServerService::stopServer()
{
    // Drops open connections; a start or stop still running finishes unanswered.
    delete m_server.data();
    m_server.clear();
    co_return;
}

void HttpServerService::setProxyControl(ProxyControl control)
{
    m_control = control.startProxy ? std::move(control) : defaultControl();
}

void HttpServerService::addRoutes(engine::HttpServer &server)
{
    // Every route answers every method, as scripts call them with GET or POST alike.
    server.route(QStringLiteral("/"), plainRoute([](const HttpRequest &) {
        return HttpResponse::bytes(pacScript(ServicePorts::running().http),
                                   "application/x-ns-proxy-autoconfig");
    }));
    server.route(QStringLiteral("/health"), plainRoute([](const HttpRequest &) {
        return HttpResponse::json(Json{{"status", "ok"}, {"message", "HTTP Server is running"}, {"timestamp", str(timestamp())}});
    }));
    server.route(QStringLiteral("/api/status"), plainRoute([this](const HttpRequest &) {
        return HttpResponse::json(
            Json{{"success", true}, {"data", Json{{"server", "running"}, {"version", str(m_version)}, {"uptime", str(timestamp())}}}});
    }));
    server.route(QStringLiteral("/api/info"), plainRoute([](const HttpRequest &) {
        return HttpResponse::json(
            Json{{"success", true},
                 {"data", Json{{"name", "Quorvix HTTP Server"},
                               {"description", "Simple HTTP server for Quorvix application"},
                               {"endpoints", {"/health", "/api/status", "/api/info", "/api/echo", "/api/proxy/start", "/api/proxy/stop"}}}}});
    }));
    server.route(QStringLiteral("/api/echo"), [this](HttpRequest request) { return _echoRoute(std::move(request)); });
    server.route(QStringLiteral("/api/proxy/start"), [this](HttpRequest request) { return _proxyRoute(std::move(request), true); });
    server.route(QStringLiteral("/api/proxy/stop"), [this](HttpRequest request) { return _proxyRoute(std::move(request), false); });
    server.setFallback(plainRoute([](const HttpRequest &request) {
        return HttpResponse::json(Json{{"success", false}, {"error", "Endpoint not found"}, {"path", str(request.path)}}, 404);
    }));
}

engine::HttpServer::Handler HttpServerService::plainRoute(RouteBody body)
{
    // These routes never read the body: it is not looked at.
    return [this, body = std::move(body)](const HttpRequest &request) {
        if (std::optional<HttpResponse> early = screen(request, false))
            return withCors(std::move(*early));
        return withCors(body(request));
    };
}

std::optional<HttpResponse> HttpServerService::screen(const HttpRequest &request, bool proxyRoute) const
{
    if (!hostAllowed(request))
        return failure(403, QStringLiteral("Host not allowed"));
    // Other users of the machine may read the PAC script and the status, but
    // only this user's programs drive the proxy.
    if (proxyRoute && !request.fromThisUser())
        return failure(403, QStringLiteral("Only programs of the user running Quorvix may use this route"));
    if (proxyRoute && !sameOriginOrNotBrowser(request))
        return failure(403, QStringLiteral("Cross-origin requests are not allowed on this route"));
    if (request.method == QLatin1String("OPTIONS"))
        return HttpResponse::json(QByteArray());
    // Event and discovery methods (NOTIFY, SUBSCRIBE...) reach the proxy routes only
    // when a peer makes the user's machine send them to us.
    static const QStringList proxyMethods = {QStringLiteral("GET"), QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("DELETE")};
    if (proxyRoute && !proxyMethods.contains(request.method))
        return failure(405, QStringLiteral("Method not allowed")).withHeader("Allow", "GET, POST, PUT, DELETE, OPTIONS");
    return std::nullopt;
}

QByteArray HttpServerService::echoReply(const HttpRequest &request)
{
    Json bodyParams = Json::object();
    if ((request.method == QLatin1String("POST") || request.method == QLatin1String("PUT")) && !request.body.isEmpty()) {
        const std::string_view body(request.body.constData(), size_t(request.body.size()));
        // Any page in the user's browser can post here: a body nested past the
        // limit is refused outright, never parsed (its copy or reply would
        // overflow the stack).
        if (!engine::jsonDepthWithin(body))
            return {};
        // Malformed JSON or UTF-8 leaves no body parameters; the route still answers.
        if (std::optional<Json> parsed = engine::parseOutsideJson(body); parsed && parsed->is_object())
            bodyParams = std::move(*parsed);
    }
    Json query = Json::object();
    for (const auto &item : request.query)
        query[str(item.first)] = str(item.second);
    return QByteArray::fromStdString(Json{{"success", true}, {"method", str(request.method)}, {"queryParams", query},
                                          {"bodyParams", bodyParams}, {"message", "Echo endpoint - returns all parameters"}}
                                         .dump(-1, ' ', false, Json::error_handler_t::replace));
}

QCoro::Task<HttpResponse> HttpServerService::_echoRoute(HttpRequest request)
{
    if (std::optional<HttpResponse> early = screen(request, false))
        co_return withCors(std::move(*early));
    // A body of 1 MiB takes a tenth of a second to parse and write back: not on the UI thread.
    QFuture<QByteArray> parsing = QtConcurrent::run([request] { return echoReply(request); });
    const QByteArray reply = co_await parsing;
    if (reply.isEmpty())
        co_return withCors(failure(400, QStringLiteral("Request body is nested too deep")));
    co_return withCors(HttpResponse::json(reply));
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

bool HttpServerService::hostAllowed(const HttpRequest &request) const
{
    const QByteArray host = request.header("Host").trimmed().toLower();
    const QByteArray port = QByteArray::number(m_port);
    for (const char *name : {"127.0.0.1", "localhost"}) {
        if (host == QByteArray(name) + ':' + port)
            return true;
        if (m_port == 80 && host == name)
            return true;
    }
    return false;
}

QCoro::Task<bool> HttpServerService::askedDirectly(const HttpRequest &request) const
{
    // The stand-in's proxies reach a loopback destination from 127.0.0.2; a
    // helper that does not, and any name it resolves, from 127.0.0.1: the
    // process at the other end tells.
    if (request.peerAddress != QHostAddress(QHostAddress::LocalHost))
        co_return false;
    QFuture<bool> asking = QtConcurrent::run([peer = request.peerAddress, peerPort = request.peerPort, port = m_port] {
        const QList<pid_t> holders = engine::tcpPeerProcesses(peer, peerPort, QHostAddress(QHostAddress::LocalHost), port);
        const QString helper = helperExecutable();
        // No known program: nothing says it is not the helper's relay.
        return !holders.isEmpty() && std::none_of(holders.begin(), holders.end(), [&](pid_t pid) { return runsTheHelper(pid, helper); });
    });
    co_return co_await asking;
}

bool HttpServerService::sameOriginOrNotBrowser(const HttpRequest &request) const
{
    if (request.header("Sec-Fetch-Site").trimmed().toLower() == "cross-site")
        return false;
    if (!request.headers.contains("Origin"))
        return true;
    const QByteArray origin = request.header("Origin").trimmed().toLower();
    const QByteArray port = QByteArray::number(m_port);
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

QCoro::Task<std::optional<HttpServerService::RouteError>> HttpServerService::_startProxy()
{
    const ProxyControl control = m_control;
    const ServerRecord server = co_await control.getCurrentServerConfig();
    if (server.isEmpty())
        co_return RouteError{400, QStringLiteral("No server config found")};
    if (!Setting::enableProxyApi.get())
        co_return RouteError{400, kNotEnabled};
    // A running proxy is stopped and started again, in turn with every other request.
    const QVariantMap reply = co_await control.startProxy(server);
    control.notifyEvent(NetControllerEventProxyOrSignInChanged);
    if (reply.value(QStringLiteral("cancelled")).toBool())
        co_return RouteError{409, QStringLiteral("Proxy start cancelled by a later stop")};
    // The host may refuse (a failed install, a service that did not come up): say so.
    if (reply.value(QStringLiteral("success")).toBool() != true) {
        QString error = reply.value(QStringLiteral("error")).toString();
        co_return RouteError{502, error.isEmpty() ? QStringLiteral("Proxy start failed") : error};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpServerService::RouteError>> HttpServerService::_stopProxy()
{
    const ProxyControl control = m_control;
    if (!Setting::enableProxyApi.get())
        co_return RouteError{400, kNotEnabled};
    if (!control.isRunning())
        co_return RouteError{400, QStringLiteral("Proxy server is not running")};
    // Also during a start: its service is ended once it is up, and the answer waits for that.
    const bool stopped = co_await control.stopProxy();
    auto notify = control.notifyEvent;
    QTimer::singleShot(100, [notify] { notify(NetControllerEventProxyOrSignInChanged); });
    // As with the start, a stop the host did not carry out is not reported as done.
    if (!stopped)
        co_return RouteError{502, QStringLiteral("Proxy stop failed")};
    co_return std::nullopt;
}

QCoro::Task<HttpResponse> HttpServerService::_proxyRoute(HttpRequest request, bool start)
{
    QPointer<HttpServerService> self(this);
    if (std::optional<HttpResponse> early = screen(request, true))
        co_return std::move(*early);
    const bool direct = co_await askedDirectly(request);
    if (!self)
        co_return HttpResponse::empty(503);
    if (!direct)
        co_return failure(403, kOnlyDirect);
    std::optional<RouteError> outcome;
    try {
        // Not a conditional expression: g++ 12 evaluates both co_await operands of ?:.
        if (start)
            outcome = co_await _startProxy();
        else
            outcome = co_await _stopProxy();
    } catch (const std::exception &e) {
        const QString what = QString::fromUtf8(e.what());
        outcome = RouteError{500, what.isEmpty() ? QStringLiteral("Unknown error") : what};
    } catch (...) {
        outcome = RouteError{500, QStringLiteral("Unknown error")};
    }
    if (!self)
        co_return HttpResponse::empty(503);
    if (outcome) {
        if (outcome->status == 500)
            qCWarning(lcControl).noquote() << "Proxy " + QString(start ? "start" : "stop") + " failed: " + outcome->error;
        co_return failure(outcome->status, outcome->error);
    }
    co_return HttpResponse::json(
        Json{{"success", true}, {"message", start ? "Proxy started" : "Proxy stopped"}, {"timestamp", str(timestamp())}});
}
