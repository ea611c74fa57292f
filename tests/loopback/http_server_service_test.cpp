#include "services/http_server_service.h"
#include "utils/appsetting.h"
#include "utils/zorvProxyAdapter.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QNetworkProxy>
#include <gtest/gtest.h>

#include "support/test_env.h"

#include <stdexcept>

namespace {

// The proxy operations the routes call, recorded.
struct FakeProxy {
    bool running = false;
    ServerRecord server{{"id", "s1"}, {"nameen", "Tokyo"}};
    QVariantMap startReply{{"success", true}, {"wait", true}};
    bool startThrows = false;
    bool stopThrows = false;
    std::string thrown = "cannot write tunconfig.json";
    bool stopFails = false;
    QStringList calls;
    QList<int> events;

    ProxyControl control()
    {
        ProxyControl c;
        c.getCurrentServerConfig = [this]() -> QCoro::Task<ServerRecord> {
            ServerRecord copy = server;  // see startProxy below
            co_return copy;
        };
        c.startProxy = [this](ServerRecord record) -> QCoro::Task<QVariantMap> {
            calls << "start:" + record.value("id").toString();
            if (startThrows)
                throw std::runtime_error(thrown);
            running = startReply.value("success").toBool();
            // A copy: g++ 12 moves from a member named in co_return.
            QVariantMap reply = startReply;
            co_return reply;
        };
        c.stopProxy = [this]() -> QCoro::Task<bool> {
            calls << "stop";
            if (stopThrows)
                throw std::runtime_error(thrown);
            running = stopFails;
            co_return !stopFails;
        };
        c.isRunning = [this] { return running; };
        c.notifyEvent = [this](int type) { events << type; };
        return c;
    }
};

class HttpServerServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppSetting::setUserIntConfig("valid_port", 0);  // any free port
        service().setProxyControl(proxy.control());
        ASSERT_TRUE(QCoro::waitFor(service().startServer()));
        port = service().port();
    }
    void TearDown() override
    {
        QCoro::waitFor(service().stopServer());
        service().setProxyControl({});
    }
    static HttpServerService &service() { return HttpServerService::instance(); }

    // One raw exchange; answers the whole reply text.
    QByteArray exchange(const QByteArray &raw)
    {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(2000));
        socket.write(raw);
        QByteArray out;
        testenv::waitUntil([&] {
            out += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        }, 8000);
        return out + socket.readAll();
    }

    struct Reply {
        int status = 0;
        QByteArray head;
        QByteArray body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        bool hasHeader(const QByteArray &h) const { return head.toLower().contains("\r\n" + h.toLower() + ":"); }
    };

    Reply request(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                  QList<QByteArray> extraHeaders = {}, const QByteArray &host = {})
    {
        QByteArray raw = method + ' ' + target + " HTTP/1.1\r\nHost: "
            + (host.isNull() ? "127.0.0.1:" + QByteArray::number(port) : host) + "\r\nConnection: close\r\n";
        for (const QByteArray &h : extraHeaders)
            raw += h + "\r\n";
        if (!body.isNull())
            raw += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        raw += "\r\n" + body;
        const QByteArray text = exchange(raw);
        Reply r;
        const int end = text.indexOf("\r\n\r\n");
        r.head = text.left(end);
        r.body = text.mid(end + 4);
        r.status = text.mid(9, 3).toInt();
        return r;
    }

    FakeProxy proxy;
    quint16 port = 0;
};

TEST_F(HttpServerServiceTest, PacScriptNamesTheHttpPort)
{
    AppSetting::setUserIntConfig("httpPort", 3000);
    const Reply r = request("GET", "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.head.contains("Content-Type: application/x-ns-proxy-autoconfig\r\n"));
    EXPECT_TRUE(r.body.startsWith("function FindProxyForURL(url, host) {\n"));
    EXPECT_TRUE(r.body.endsWith("    return \"PROXY 127.0.0.1:3000\";\n}\n"));
    EXPECT_TRUE(r.body.contains("isInNet(host, \"127.0.0.0\", \"255.255.255.0\")"));
    EXPECT_EQ(r.body, HttpServerService::pacScript(3000));
}

TEST_F(HttpServerServiceTest, JsonRoutesInTheirKeyOrder)
{
    Reply r = request("GET", "/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.startsWith(R"({"status":"ok","message":"HTTP Server is running","timestamp":")"));
    EXPECT_TRUE(r.head.contains("Content-Type: application/json; charset=utf-8"));
    EXPECT_TRUE(r.head.contains("Access-Control-Allow-Origin: *"));
    r = request("GET", "/api/status");
    EXPECT_TRUE(r.body.startsWith(R"({"success":true,"data":{"server":"running","version":")")) << r.body.toStdString();
    r = request("GET", "/api/info");
    EXPECT_EQ(r.body, R"({"success":true,"data":{"name":"Quorvix HTTP Server","description":"Simple HTTP server for Quorvix application","endpoints":["/health","/api/status","/api/info","/api/echo","/api/proxy/start","/api/proxy/stop"]}})");
    r = request("GET", "/nowhere?x=1");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"success":false,"error":"Endpoint not found","path":"/nowhere"})");
    // Paths match exactly and case-sensitively.
    EXPECT_EQ(request("GET", "/Health").status, 404);
}

TEST_F(HttpServerServiceTest, EchoReturnsQueryAndBodyObject)
{
    Reply r = request("POST", "/api/echo?name=a+b&n=7", R"({"z":1,"a":{"k":[true,null]}})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"success":true,"method":"POST","queryParams":{"name":"a b","n":"7"},"bodyParams":{"z":1,"a":{"k":[true,null]}},"message":"Echo endpoint - returns all parameters"})");
    r = request("PUT", "/api/echo", "[1,2]");
    EXPECT_EQ(r.json().value("bodyParams").toObject(), QJsonObject());
    r = request("GET", "/api/echo", R"({"ignored":1})");
    EXPECT_EQ(r.json().value("bodyParams").toObject(), QJsonObject());
    EXPECT_EQ(r.json().value("method").toString(), "GET");
}

// A body that is not a JSON object is no reason to refuse a request: the route answers
// without body parameters. Only a body over the limit is refused.
TEST_F(HttpServerServiceTest, MalformedBodiesLeaveNoBodyParameters)
{
    for (const QByteArray &body : {QByteArray(R"({"broken":)"), QByteArray("{\"a\":\"\xff\xfe\"}"), QByteArray("\xff\xfe"),
                                   QByteArray("plain text")}) {
        Reply r = request("POST", "/api/echo", body);
        EXPECT_EQ(r.status, 200) << body.toStdString();
        EXPECT_EQ(r.json().value("bodyParams").toObject(), QJsonObject()) << body.toStdString();
        r = request("POST", "/", body);
        EXPECT_EQ(r.status, 200) << body.toStdString();
        EXPECT_TRUE(r.body.startsWith("function FindProxyForURL(url, host) {")) << body.toStdString();
    }
    EXPECT_EQ(request("PUT", "/health", "{").json().value("status").toString(), "ok");
    Reply r = request("POST", "/api/proxy/start", R"({"id":)");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(proxy.calls, QStringList{"start:s1"});
    proxy.calls.clear();

    r = request("POST", "/api/echo", QByteArray(HttpServerService::kMaxBodyBytes + 1, ' '));
    EXPECT_EQ(r.status, 413);
    // Refused on its Content-Length, before the body is read.
    r = request("POST", "/api/proxy/start", QByteArray(HttpServerService::kMaxBodyBytes + 1, '{'));
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(proxy.calls.isEmpty());
    // Exactly the limit is taken.
    QByteArray big = "{\"pad\":\"" + QByteArray(HttpServerService::kMaxBodyBytes - 10, 'x') + "\"}";
    EXPECT_EQ(request("POST", "/api/echo", big).status, 200);
}

// Any web page can post a body here: one nested past the limit is refused with
// the route's error reply, and the same connection goes on to the next request.
QByteArray nested(int depth, bool objects)
{
    QByteArray text;
    for (int i = 0; i < depth; ++i)
        text += objects ? "{\"a\":" : "[";
    text += "1";
    text += QByteArray(depth, objects ? '}' : ']');
    return text;
}

TEST_F(HttpServerServiceTest, DeeplyNestedBodiesAreRefusedAndTheServerGoesOn)
{
    struct Case {
        const char *path;
        QByteArray body;
        int status;
        const char *answer;
    };
    const char *const tooDeep = R"({"success":false,"error":"Request body is nested too deep"})";
    const Case cases[] = {
        {"/api/echo", nested(150000, false), 400, tooDeep},
        {"/api/echo", nested(150000, true), 400, tooDeep},
        {"/api/echo", nested(129, true), 400, tooDeep},
        // At the limit the object is echoed whole.
        {"/api/echo", nested(128, true), 200, R"({"success":true,"method":"POST","queryParams":{},"bodyParams":{"a":{"a":)"},
        // The proxy routes never read a body.
        {"/api/proxy/start", nested(150000, false), 200, R"({"success":true,"message":"Proxy started")"},
    };
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(2000));
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.body.size()));
        socket.write(QByteArray("POST ") + c.path + " HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: "
                     + QByteArray::number(c.body.size()) + "\r\n\r\n" + c.body + "GET /health HTTP/1.1\r\n" + host + "\r\n");
        QByteArray got;
        ASSERT_TRUE(testenv::waitUntil([&] {
            got += socket.readAll();
            return got.contains("\"status\":\"ok\"");
        }, 10000)) << got.left(300).toStdString();
        EXPECT_TRUE(got.startsWith("HTTP/1.1 " + QByteArray::number(c.status))) << got.left(300).toStdString();
        const QByteArray first = got.mid(got.indexOf("\r\n\r\n") + 4);
        EXPECT_TRUE(first.startsWith(c.answer)) << first.left(200).toStdString();
        EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_EQ(proxy.calls, QStringList{"start:s1"});
}

// Only the echo reads a body: every other route answers as it would without one,
// whatever the body holds, so a page posting 1 MiB bodies in a loop costs nothing.
TEST_F(HttpServerServiceTest, RoutesThatReadNoBodyNeverLookAtIt)
{
    const struct {
        const char *path;
        int status;
        const char *answer;
    } cases[] = {
        {"/", 200, "function FindProxyForURL(url, host) {"},
        {"/health", 200, R"({"status":"ok")"},
        {"/api/status", 200, R"({"success":true,"data":{"server":"running")"},
        {"/api/info", 200, R"({"success":true,"data":{"name":"Quorvix HTTP Server")"},
        {"/no/such/path", 404, R"({"success":false,"error":"Endpoint not found","path":"/no/such/path"})"},
    };
    for (const QByteArray &body : {nested(150000, false), QByteArray(R"({"a":)")}) {
        for (const auto &c : cases) {
            const Reply r = request("POST", c.path, body);
            EXPECT_EQ(r.status, c.status) << c.path;
            EXPECT_TRUE(r.body.startsWith(c.answer)) << c.path << ": " << r.body.left(200).toStdString();
        }
    }
}

// The two proxy routes take the methods scripts use; event and discovery methods
// (a UPnP callback aimed here, say) are refused before anything runs. Other
// routes still answer every method.
TEST_F(HttpServerServiceTest, ProxyRoutesRefuseMethodsNoClientUses)
{
    for (const char *path : {"/api/proxy/start", "/api/proxy/stop"}) {
        for (const char *method : {"NOTIFY", "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH", "PROPFIND", "PATCH", "HEAD", "TRACE"}) {
            const Reply r = request(method, path, "{}");
            EXPECT_EQ(r.status, 405) << method << " " << path;
            EXPECT_TRUE(r.head.contains("\r\nAllow: GET, POST, PUT, DELETE, OPTIONS")) << method << " " << path;
        }
    }
    EXPECT_TRUE(proxy.calls.isEmpty());
    for (const char *method : {"GET", "POST", "PUT", "DELETE"}) {
        proxy.running = false;
        EXPECT_EQ(request(method, "/api/proxy/start").status, 200) << method;
        EXPECT_EQ(request(method, "/api/proxy/stop").status, 200) << method;
    }
    EXPECT_EQ(proxy.calls.count("stop"), 4);
    // Each stop notifies a moment later: those notices come before the fake goes.
    EXPECT_TRUE(testenv::waitUntil([&] { return proxy.events.size() == 8; }));
    EXPECT_EQ(request("NOTIFY", "/health", "{}").status, 200);
    EXPECT_EQ(request("OPTIONS", "/api/proxy/stop").status, 200);
}

// A start or stop that throws with no text is a failure all the same.
TEST_F(HttpServerServiceTest, AnExceptionWithoutTextIsAFailure)
{
    proxy.thrown = "";
    proxy.startThrows = true;
    Reply r = request("POST", "/api/proxy/start");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"success":false,"error":"Unknown error"})");
    proxy.running = true;
    proxy.stopThrows = true;
    r = request("POST", "/api/proxy/stop");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"success":false,"error":"Unknown error"})");
}

TEST_F(HttpServerServiceTest, OptionsAnswersBeforeRouting)
{
    const Reply r = request("OPTIONS", "/anything");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.isEmpty());
    for (const QByteArray h : {"Access-Control-Allow-Origin", "Access-Control-Allow-Methods", "Access-Control-Allow-Headers"})
        EXPECT_TRUE(r.hasHeader(h)) << h.toStdString();
    const Reply pre = request("OPTIONS", "/api/proxy/start", {}, {"Origin: https://evil.example"});
    EXPECT_FALSE(pre.hasHeader("Access-Control-Allow-Origin"));
}

TEST_F(HttpServerServiceTest, ForeignHostNamesAreRefused)
{
    const QByteArray p = QByteArray::number(port);
    const struct {
        QByteArray host;
        int status;
    } cases[] = {
        {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200}, {"LOCALHOST:" + p, 200},
        {"evil.example:" + p, 403}, {"127.0.0.1", 403}, {"127.0.0.1:1", 403}, {"", 403},
        {"127.0.0.1:" + p + ".evil.example", 403},
    };
    for (const auto &c : cases)
        EXPECT_EQ(request("GET", "/health", {}, {}, c.host).status, c.status) << c.host.toStdString();
    QTcpSocket s;
    EXPECT_EQ(request("GET", "/health", {}, {"Host: evil.example"}).status, 400);  // a second Host
}

TEST_F(HttpServerServiceTest, StartReportsTheRealOutcome)
{
    proxy.running = true;
    Reply r = request("POST", "/api/proxy/start");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.startsWith(R"({"success":true,"message":"Proxy started","timestamp":")"));
    // The control restarts a running proxy itself, in turn with every other request.
    EXPECT_EQ(proxy.calls, QStringList({"start:s1"}));
    EXPECT_EQ(proxy.events, QList<int>{1});
    EXPECT_FALSE(r.hasHeader("Access-Control-Allow-Origin"));

    proxy.running = false;
    proxy.startReply = {{"success", false}, {"wait", false}, {"error", "no_auth_network_config"}};
    r = request("GET", "/api/proxy/start");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"success":false,"error":"no_auth_network_config"})");
    EXPECT_EQ(proxy.events.size(), 2);

    proxy.startThrows = true;
    r = request("GET", "/api/proxy/start");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"success":false,"error":"cannot write tunconfig.json"})");

    proxy.server.clear();
    r = request("GET", "/api/proxy/start");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"success":false,"error":"No server config found"})");
}

TEST_F(HttpServerServiceTest, StopRouteAndTheApiSwitch)
{
    Reply r = request("GET", "/api/proxy/stop");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"success":false,"error":"Proxy server is not running"})");
    proxy.running = true;
    r = request("POST", "/api/proxy/stop");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.startsWith(R"({"success":true,"message":"Proxy stopped","timestamp":")"));
    EXPECT_TRUE(proxy.events.isEmpty());  // notified 100 ms later
    EXPECT_TRUE(testenv::waitUntil([&] { return proxy.events == QList<int>{1}; }, 2000));

    // A stop the host did not carry out is reported as such.
    proxy.running = true;
    proxy.stopFails = true;
    r = request("POST", "/api/proxy/stop");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, R"({"success":false,"error":"Proxy stop failed"})");
    EXPECT_TRUE(testenv::waitUntil([&] { return proxy.events.size() == 2; }, 2000));
    proxy.stopFails = false;

    AppSetting::setUserBoolConfig("enable_proxy_api", false);
    const QByteArray notEnabled = R"({"success":false,"error":"Proxy API is not enabled. Please enable it in settings."})";
    proxy.running = true;
    EXPECT_EQ(request("GET", "/api/proxy/stop").body, notEnabled);
    EXPECT_EQ(request("GET", "/api/proxy/start").body, notEnabled);
    EXPECT_EQ(request("GET", "/api/proxy/start").status, 400);
    for (const char *path : {"/", "/health", "/api/status", "/api/info", "/api/echo"})
        EXPECT_EQ(request("GET", path).status, 200) << path;
    // The start route checks the record before the switch.
    proxy.server.clear();
    EXPECT_EQ(request("GET", "/api/proxy/start").json().value("error").toString(), "No server config found");
    AppSetting::setUserBoolConfig("enable_proxy_api", true);
}

TEST_F(HttpServerServiceTest, CrossSiteBrowserRequestsCannotDriveTheProxy)
{
    const QByteArray p = QByteArray::number(port);
    const struct {
        QList<QByteArray> headers;
        int status;
    } cases[] = {
        {{"Origin: https://evil.example"}, 403},
        {{"Origin: null"}, 403},
        {{"Origin: http://localhost:3000"}, 403},
        {{"Sec-Fetch-Site: cross-site"}, 403},
        {{"Origin: http://127.0.0.1:" + p, "Sec-Fetch-Site: same-origin"}, 200},
        {{"Origin: http://localhost:" + p}, 200},
        {{}, 200},
    };
    for (const auto &c : cases) {
        proxy.calls.clear();
        const Reply r = request("POST", "/api/proxy/start", {}, c.headers);
        EXPECT_EQ(r.status, c.status) << c.headers.value(0).toStdString();
        EXPECT_EQ(proxy.calls.isEmpty(), c.status == 403);
    }
    // Other routes stay open to pages, as before.
    EXPECT_EQ(request("GET", "/health", {}, {"Origin: https://evil.example"}).status, 200);
}

TEST_F(HttpServerServiceTest, SecondStartDoesNotBindAgainAndStopFrees)
{
    EXPECT_TRUE(QCoro::waitFor(service().startServer()));
    EXPECT_EQ(service().port(), port);
    QCoro::waitFor(service().stopServer());
    EXPECT_FALSE(service().isRunning());
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(s.waitForConnected(500));

    // A port in use: false, silently.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    AppSetting::setUserIntConfig("valid_port", blocker.serverPort());
    EXPECT_FALSE(QCoro::waitFor(service().startServer()));
    EXPECT_FALSE(service().isRunning());
    AppSetting::setUserIntConfig("valid_port", 0);
}

TEST_F(HttpServerServiceTest, KeepAliveServesSeveralRequestsOnOneConnection)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(2000));
    const QByteArray one = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    socket.write(one + one + one);
    QByteArray got;
    EXPECT_TRUE(testenv::waitUntil([&] {
        got += socket.readAll();
        return got.count("HTTP/1.1 200 OK") == 3;
    }));
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

} // namespace

// A start that a later stop took the place of before it began is not a failed one.
TEST_F(HttpServerServiceTest, AStartThatALaterStopCancelledSaysSo)
{
    proxy.startReply = {{"success", false}, {"wait", false}, {"cancelled", true}};
    const Reply r = request("POST", "/api/proxy/start");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, R"({"success":false,"error":"Proxy start cancelled by a later stop"})");
}
