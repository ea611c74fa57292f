// The server over real loopback sockets: raw QTcpSocket clients where the
// bytes on the wire matter, QNetworkAccessManager where a real client does.
#include "engine/http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QJsonObject>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using engine::HttpRequest;
using engine::HttpResponse;
using engine::HttpServer;
using namespace std::chrono_literals;

namespace {

struct RawResponse {
    int status = 0;
    engine::HttpHeaders headers;
    QByteArray body;
};

// A client that writes exact bytes and reads responses off the wire.
class RawClient {
public:
    bool connectTo(quint16 port)
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        testenv::waitUntil([this] {
            return m_socket.state() == QAbstractSocket::ConnectedState || m_socket.state() == QAbstractSocket::UnconnectedState;
        }, 3000);
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    void abort() { m_socket.abort(); }
    quint16 localPort() const { return m_socket.localPort(); }

    // One response; a HEAD answer has no body whatever its Content-Length says.
    std::optional<RawResponse> read(bool head = false, int timeoutMs = 5000)
    {
        qsizetype end = -1;
        if (!testenv::waitUntil([&] { pull(); return (end = m_buffer.indexOf("\r\n\r\n")) >= 0; }, timeoutMs))
            return std::nullopt;
        RawResponse response;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        response.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers.add(line.left(colon), line.mid(colon + 1).trimmed());
        }
        const qsizetype length = head ? 0 : response.headers.value("Content-Length", "0").toLongLong();
        if (!testenv::waitUntil([&] { pull(); return m_buffer.size() >= end + 4 + length; }, timeoutMs))
            return std::nullopt;
        response.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        return response;
    }

    // The server closed the connection, with nothing more sent.
    bool waitClosed(int timeoutMs = 3000)
    {
        const bool closed = testenv::waitUntil([this] { pull(); return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
        return closed && m_buffer.isEmpty();
    }

private:
    void pull() { m_buffer += m_socket.readAll(); }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

struct Fetched {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nam.setProxy(QNetworkProxy::NoProxy);
        server = std::make_unique<HttpServer>();
        server->route("GET", "/hello", [](const HttpRequest &) { return HttpResponse::text("hello"); });
        server->route("/echo", [](const HttpRequest &request) {
            return HttpResponse::text(request.method + '|' + request.queryParameter("a") + '|' + QString::fromUtf8(request.body) + '|'
                                      + QString::fromUtf8(request.header("x-custom")));
        });
        server->route("GET", "/slow", [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
            const int ms = request.queryParameter("ms", "100").toInt();
            int *finished = &m_slowFinished;
            ++m_slowStarted;
            co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
            ++*finished;
            co_return HttpResponse::text("late");
        });
        server->route("GET", "/throw", [](const HttpRequest &) -> HttpResponse { throw std::runtime_error("boom"); });
        server->route("GET", "/throw-async", [](HttpRequest) -> QCoro::Task<HttpResponse> {
            co_await QCoro::sleepFor(10ms);
            throw std::runtime_error("late boom");
        });
        server->route("GET", "/peer", [](const HttpRequest &request) {
            return HttpResponse::text(request.peerAddress.toString() + ':' + QString::number(request.peerPort));
        });
        ASSERT_TRUE(server->listen()) << server->errorString().toStdString();
        ASSERT_NE(server->port(), 0);
    }

    Fetched fetch(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {})
    {
        QNetworkRequest request(QUrl(server->url(pathAndQuery)));
        request.setRawHeader("X-Custom", "custom");
        request.setTransferTimeout(5000);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        std::unique_ptr<QNetworkReply> reply(m_nam.sendCustomRequest(request, method, body));
        EXPECT_TRUE(testenv::waitUntil([&] { return reply->isFinished(); }, 8000));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error(),
                reply->rawHeader("Content-Type")};
    }

    std::unique_ptr<HttpServer> server;
    int m_slowStarted = 0;
    int m_slowFinished = 0;
    QNetworkAccessManager m_nam;
};

} // namespace

TEST_F(HttpServerTest, RoutesByMethodAndExactPath)
{
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {"GET", "/hello", {}, 200, "hello"},
        {"GET", "/hello?x=1", {}, 200, "hello"},
        {"GET", "/Hello", {}, 404, "Not Found"},
        {"GET", "/hello/", {}, 404, "Not Found"},
        {"POST", "/hello", "x", 405, "Method Not Allowed"},
        {"PUT", "/echo?a=x%20y", "payload", 200, "PUT|x y|payload|custom"},
        {"DELETE", "/echo", {}, 200, "DELETE|||custom"},
        {"PATCH", "/echo?a=1", "p", 200, "PATCH|1|p|custom"},
        {"GET", "/nowhere", {}, 404, "Not Found"},
    };
    for (const Case &c : cases) {
        const Fetched got = fetch(c.method, c.path, c.body);
        EXPECT_EQ(got.status, c.status) << c.method.constData() << ' ' << c.path.toStdString();
        EXPECT_EQ(got.body, c.expected) << c.method.constData() << ' ' << c.path.toStdString();
    }
    EXPECT_EQ(fetch("GET", "/hello").contentType, "text/plain; charset=utf-8");
}

TEST_F(HttpServerTest, LaterRouteReplacesEarlierAndMethodRouteWinsOverAny)
{
    server->route("/hello", [](const HttpRequest &) { return HttpResponse::text("any"); });
    server->route("GET", "/hello", [](const HttpRequest &) { return HttpResponse::text("get again"); });
    EXPECT_EQ(fetch("GET", "/hello").body, "get again");
    EXPECT_EQ(fetch("POST", "/hello", "x").body, "any");
}

TEST_F(HttpServerTest, FallbackAnswersWhatNoRouteTakes)
{
    server->setFallback([](const HttpRequest &request) {
        return HttpResponse::json(QJsonDocument(QJsonObject{{"success", false}, {"path", request.path}}), 404);
    });
    const Fetched got = fetch("GET", "/missing?q=1");
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, R"({"path":"/missing","success":false})");
    EXPECT_EQ(got.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(fetch("GET", "/hello").body, "hello");
}

TEST_F(HttpServerTest, OrderedJsonKeepsKeyOrder)
{
    server->route("/json", [](const HttpRequest &) {
        nlohmann::ordered_json json;
        json["status"] = "ok";
        json["count"] = 2;
        json["all"] = true;
        return HttpResponse::json(json);
    });
    EXPECT_EQ(fetch("GET", "/json").body, R"({"status":"ok","count":2,"all":true})");
}

TEST_F(HttpServerTest, HeadGivesLengthWithoutBody)
{
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    client.send("HEAD /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto head = client.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers.value("Content-Length"), "5");
    // Had the body been sent, it would be read as the next status line.
    client.send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto get = client.read();
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, "hello");
}

TEST_F(HttpServerTest, KeepAliveServesManyRequestsOnOneConnection)
{
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    for (int i = 0; i < 3; ++i) {
        client.send("GET /echo?a=" + QByteArray::number(i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto response = client.read();
        ASSERT_TRUE(response) << i;
        EXPECT_EQ(response->body, "GET|" + QByteArray::number(i) + "||");
        EXPECT_FALSE(response->headers.contains("Connection"));
    }
    EXPECT_EQ(server->openConnections(), 1);

    // A real client reuses its connection too.
    const QByteArray first = fetch("GET", "/peer").body;
    EXPECT_EQ(fetch("GET", "/peer").body, first);
    EXPECT_TRUE(first.startsWith("127.0.0.1:"));
}

TEST_F(HttpServerTest, ConnectionCloseRulesOfHttp10And11)
{
    struct Case {
        const char *name;
        QByteArray request;
        bool stays;
        QByteArray connectionHeader;
    };
    const std::vector<Case> cases = {
        {"11Default", "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n", true, ""},
        {"11Close", "GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", false, "close"},
        {"10Default", "GET /hello HTTP/1.0\r\n\r\n", false, "close"},
        {"10KeepAlive", "GET /hello HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, "keep-alive"},
    };
    for (const Case &c : cases) {
        RawClient client;
        ASSERT_TRUE(client.connectTo(server->port())) << c.name;
        client.send(c.request);
        const auto response = client.read();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->body, "hello") << c.name;
        EXPECT_EQ(response->headers.value("Connection"), c.connectionHeader) << c.name;
        if (c.stays) {
            testenv::spin(50);   // a fixed quiet window: a close by the server would land in it
            client.send(c.request);
            EXPECT_TRUE(client.read()) << c.name;
        } else {
            EXPECT_TRUE(client.waitClosed()) << c.name;
        }
    }
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    client.send("GET /slow?ms=150 HTTP/1.1\r\nHost: h\r\n\r\n"
                "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"
                "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
                "GET /throw HTTP/1.1\r\nHost: h\r\n\r\n"
                "GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const QList<QByteArray> expected = {"late", "hello", "POST||abc|", "Internal Server Error", "hello"};
    for (const QByteArray &body : expected) {
        const auto response = client.read();
        ASSERT_TRUE(response) << body.constData();
        EXPECT_EQ(response->body, body);
    }
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(HttpServerTest, BodyOverTheCapIsAnswered413AndClosed)
{
    server->setMaxBodySize(1000);
    EXPECT_EQ(fetch("POST", "/echo", QByteArray(1000, 'x')).status, 200);
    const Fetched tooLarge = fetch("POST", "/echo", QByteArray(200000, 'x'));
    EXPECT_EQ(tooLarge.status, 413);

    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    client.send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + QByteArray(1000, 'y') + "\r\n1\r\n");
    const auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 413);
    EXPECT_EQ(response->headers.value("Connection"), "close");
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(HttpServerTest, BadRequestsAreAnsweredAndClosed)
{
    struct Case {
        const char *name;
        QByteArray raw;
        int status;
    };
    const std::vector<Case> cases = {
        {"TlsHello", QByteArray("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\r\n\r\n", 15), 400},
        {"NoHost", "GET /hello HTTP/1.1\r\n\r\n", 400},
        {"BadContentLength", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", 400},
        {"HugeHeader", "GET /hello HTTP/1.1\r\nHost: h\r\nX-Big: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n", 431},
        {"Http2", "GET /hello HTTP/2.0\r\nHost: h\r\n\r\n", 505},
    };
    // All at once: each connection lingers a moment after its answer before it closes.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Case &c : cases) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connectTo(server->port())) << c.name;
        clients.back()->send(c.raw);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const auto response = clients[i]->read();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->headers.value("Connection"), "close") << c.name;
    }
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(clients[i]->waitClosed()) << cases[i].name;
    // The server is unharmed.
    EXPECT_EQ(fetch("GET", "/hello").body, "hello");
}

TEST_F(HttpServerTest, AsyncHandlerAnswersLateWithoutBlockingOthers)
{
    QNetworkRequest request(QUrl(server->url("/slow?ms=300")));
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> slow(m_nam.get(request));
    ASSERT_TRUE(testenv::waitUntil([this] { return m_slowStarted == 1; }, 10000));
    // Another connection is served while the slow one waits.
    RawClient other;
    ASSERT_TRUE(other.connectTo(server->port()));
    other.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto quick = other.read();
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, "hello");
    EXPECT_FALSE(slow->isFinished());

    ASSERT_TRUE(testenv::waitUntil([&] { return slow->isFinished(); }, 5000));
    EXPECT_GE(clock.elapsed(), 250);  // coarse timers may fire a little early
    EXPECT_EQ(slow->readAll(), "late");
}

TEST_F(HttpServerTest, ThrowingHandlersGive500AndKeepTheConnection)
{
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    for (const QByteArray path : {"/throw", "/throw-async", "/hello"}) {
        client.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
        const auto response = client.read();
        ASSERT_TRUE(response) << path.constData();
        EXPECT_EQ(response->status, path == "/hello" ? 200 : 500) << path.constData();
    }
    EXPECT_EQ(server->openConnections(), 1);
}

TEST_F(HttpServerTest, ClientLeavingMidHandlerIsHarmless)
{
    {
        RawClient client;
        ASSERT_TRUE(client.connectTo(server->port()));
        client.send("GET /slow?ms=200 HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_TRUE(testenv::waitUntil([this] { return m_slowStarted == 1; }, 10000));
        client.abort();
    }
    ASSERT_TRUE(testenv::waitUntil([this] { return m_slowFinished == 1; }, 3000));
    EXPECT_TRUE(testenv::waitUntil([this] { return server->openConnections() == 0; }, 3000));
    EXPECT_EQ(fetch("GET", "/hello").body, "hello");
}

TEST_F(HttpServerTest, ServerGoneMidHandlerIsHarmless)
{
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    client.send("GET /slow?ms=150 HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(testenv::waitUntil([this] { return server->openConnections() == 1; }, 3000));
    ASSERT_TRUE(testenv::waitUntil([this] { return m_slowStarted == 1; }, 10000));
    server.reset();
    ASSERT_TRUE(testenv::waitUntil([this] { return m_slowFinished == 1; }, 3000));
    EXPECT_TRUE(client.waitClosed());
}

TEST_F(HttpServerTest, CloseDropsConnectionsAndStopsListening)
{
    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    ASSERT_TRUE(testenv::waitUntil([this] { return server->openConnections() == 1; }, 3000));
    const quint16 port = server->port();
    server->close();
    EXPECT_FALSE(server->isListening());
    EXPECT_EQ(server->openConnections(), 0);
    EXPECT_TRUE(client.waitClosed());
    RawClient late;
    EXPECT_FALSE(late.connectTo(port));
}

TEST_F(HttpServerTest, IdleConnectionsAreClosed)
{
    server->setIdleTimeout(200);
    RawClient silent;
    ASSERT_TRUE(silent.connectTo(server->port()));
    RawClient served;
    ASSERT_TRUE(served.connectTo(server->port()));
    served.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(served.read());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(silent.waitClosed(3000));
    EXPECT_TRUE(served.waitClosed(3000));
    EXPECT_LT(clock.elapsed(), 2000);
    // A handler's running time is not idleness.
    RawClient waiting;
    ASSERT_TRUE(waiting.connectTo(server->port()));
    waiting.send("GET /slow?ms=500 HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto late = waiting.read();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->body, "late");
}

TEST_F(HttpServerTest, RequestsThatDoNotArriveInTimeAreAnswered408)
{
    // The idle time-out is long: only the request time-out can end these.
    server->setRequestTimeout(400);
    struct Case {
        const char *name;
        QByteArray first;
        QByteArray dripped; // one byte every 50 ms after the first part
    };
    const Case cases[] = {
        {"head one byte at a time", "GET /hello HTTP/1.1\r\nHost: h\r\n", QByteArray(200, 'X')},
        {"body cut short", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789", {}},
        {"body one byte at a time", "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n", QByteArray(200, 'y')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client;
        ASSERT_TRUE(client.connectTo(server->port()));
        client.send(c.first);
        std::optional<RawResponse> response;
        for (const char byte : c.dripped) {
            client.send(QByteArray(1, byte));
            if ((response = client.read(false, 50)))
                break;
        }
        if (!response)
            response = client.read(false, 5000);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 408);
        EXPECT_EQ(response->headers.value("Connection"), "close");
        EXPECT_TRUE(client.waitClosed());
        // The next client is served.
        EXPECT_EQ(fetch("GET", "/hello").body, "hello");
    }
}

TEST_F(HttpServerTest, AClientThatDoesNotReadItsAnswersIsNotServedWithoutBound)
{
    int handled = 0;
    const QByteArray big(1024 * 1024, 'b');
    server->route("GET", "/big", [&handled, big](const HttpRequest &) {
        ++handled;
        return HttpResponse::bytes(big, "application/octet-stream");
    });
    // A plain socket that reads nothing until told: a QTcpSocket here would
    // read for the test on every turn of the event loop.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    constexpr int kRequests = 64;
    QByteArray burst;
    for (int i = 0; i < kRequests; ++i)
        burst += "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(::send(fd, burst.constData(), size_t(burst.size()), 0), burst.size());
    testenv::spin(1000);   // a fixed quiet window: an unbounded buffer would take many more in it
    // The unread answers wait in a bounded buffer, not all 64 MiB of them.
    EXPECT_GT(handled, 0);
    EXPECT_LT(handled, kRequests / 2);
    // Read, every answer comes.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const qint64 expected = qint64(kRequests) * big.size();
    qint64 bodyBytes = 0;
    QByteArray chunk(256 * 1024, '\0');
    EXPECT_TRUE(testenv::waitUntil([&] {
        for (ssize_t got; (got = ::recv(fd, chunk.data(), size_t(chunk.size()), 0)) > 0;)
            bodyBytes += std::count(chunk.constData(), chunk.constData() + got, 'b');
        return bodyBytes >= expected;
    }, 20000));
    EXPECT_EQ(bodyBytes, expected);
    EXPECT_EQ(handled, kRequests);
    ::close(fd);
}

TEST_F(HttpServerTest, LargeBodiesAndExpectContinue)
{
    QByteArray big(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 % 251);
    server->route("GET", "/big", [big](const HttpRequest &) { return HttpResponse::bytes(big, "application/octet-stream"); });
    const Fetched got = fetch("GET", "/big");
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(got.body == big);

    RawClient client;
    ASSERT_TRUE(client.connectTo(server->port()));
    client.send("PUT /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    const auto go = client.read();
    ASSERT_TRUE(go);
    EXPECT_EQ(go->status, 100);
    client.send("body");
    const auto done = client.read();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "PUT||body|");
}

TEST(HttpServer, ListensPastTheApplicationProxyAndReportsBindFailures)
{
    // A SOCKS proxy on a closed port: a server following it could not listen.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 9));
    HttpServer server;
    server.route("GET", "/hello", [](const HttpRequest &) { return HttpResponse::text("hello"); });
    const bool listening = server.listen();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(listening) << server.errorString().toStdString();
    EXPECT_EQ(server.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    RawClient client;
    ASSERT_TRUE(client.connectTo(server.port()));
    client.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    const auto response = client.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "hello");

    HttpServer second;
    EXPECT_FALSE(second.listen(QHostAddress(QHostAddress::LocalHost), server.port()));
    EXPECT_FALSE(second.errorString().isEmpty());
}
