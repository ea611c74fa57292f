#include "fakes/streaming_http_server.h"
#include "support/test_env.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "widgets/markdown_content_widget.h"

#include "engine/http_server.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// A help-document service on loopback that counts what it is asked.
class DocumentServer {
public:
    DocumentServer()
    {
        server.setFallback([this](const engine::HttpRequest &request) {
            ++requests;
            const auto response = responses.value(request.path, {404, QByteArray("missing")});
            return engine::HttpResponse::bytes(response.second, "text/markdown; charset=utf-8", response.first);
        });
        EXPECT_TRUE(server.listen());
    }
    void serve(const QString &path, int status, const QByteArray &body) { responses.insert(path, {status, body}); }
    QString url(const QString &path) const { return server.url(path); }

    engine::HttpServer server;
    QHash<QString, QPair<int, QByteArray>> responses;
    int requests = 0;
};

// A raw loopback server that answers each request with the next scripted reply
// (the last one again once the script runs out), then closes the connection:
// replies announced longer than they are arrive cut short.
class CutShortServer {
public:
    explicit CutShortServer(QList<QByteArray> replies) : m_replies(std::move(replies))
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    m_pending.remove(socket);
                    socket->write(m_replies.value(std::min(requests, int(m_replies.size()) - 1)));
                    ++requests;
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

    int requests = 0;

private:
    QTcpServer m_server;
    QList<QByteArray> m_replies;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

QStringList cachedFiles()
{
    return QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/cache")).entryList(QDir::Files);
}

MarkdownContentWidget::Config configFor(const QString &url, qint64 version)
{
    MarkdownContentWidget::Config config;
    config.documentUrl = url;
    config.failureText = QStringLiteral("Load failed");
    config.cacheVersion = version;
    return config;
}

// Shows a view of url at version and waits until it has loaded.
std::unique_ptr<MarkdownContentWidget> showView(const MarkdownContentWidget::Config &config)
{
    auto view = std::make_unique<MarkdownContentWidget>(config);
    view->resize(400, 300);
    view->show();
    EXPECT_TRUE(testenv::waitUntil([&] { return !view->isLoading() && (view->loadedText() || view->errorText()); }));
    return view;
}

void writeCache(const QString &url, const QByteArray &text, qint64 version)
{
    const QString path = MarkdownContentWidget::_getCacheFilePath(url);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    AppSetting::setUserIntConfig(MarkdownContentWidget::_getCacheVersionKey(url), version);
}

} // namespace

TEST(MarkdownCache, FileNameAndVersionKeyComeFromTheAddress)
{
    const QString url = QStringLiteral("https://help.example.com/kestro/help/qa_en.txt?lang=en&v=2");
    EXPECT_TRUE(MarkdownContentWidget::_getCacheFilePath(url).endsWith(
        QStringLiteral("/cache/help.example.com_kestro_help_qa_en.txt_lang=en_v=2.md")));
    EXPECT_TRUE(MarkdownContentWidget::_getCacheFilePath(url).startsWith(QDir::homePath()));
    EXPECT_EQ(MarkdownContentWidget::_getCacheVersionKey(url),
              QStringLiteral("markdown_cache_version_help.example.com_kestro_help_qa_en.txt_lang=en_v=2.md"));
    EXPECT_EQ(MarkdownContentWidget::_getCacheFilePath(QStringLiteral("http://h:8080/a")),
              MarkdownContentWidget::_getCacheFilePath(QStringLiteral("https://h:8080/a")));
}

TEST(MarkdownCache, VersionZeroFetchesOnceThenReadsTheCache)
{
    DocumentServer server;
    server.serve("/qa.md", 200, "# FAQ\n\nfirst");
    const QString url = server.url("/qa.md");
    auto first = showView(configFor(url, 0));
    EXPECT_EQ(first->loadedText().value_or(""), "# FAQ\n\nfirst");
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(AppSetting::getUserIntConfig(MarkdownContentWidget::_getCacheVersionKey(url), -9), 0);
    QFile cached(MarkdownContentWidget::_getCacheFilePath(url));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), "# FAQ\n\nfirst");

    server.serve("/qa.md", 200, "# FAQ\n\nsecond");
    auto second = showView(configFor(url, 0));
    EXPECT_EQ(second->loadedText().value_or(""), "# FAQ\n\nfirst");
    EXPECT_EQ(server.requests, 1);
}

TEST(MarkdownCache, StoredVersionDecides)
{
    struct Case {
        qint64 stored;
        qint64 asked;
        int requests;
        const char *shown;
        qint64 storedAfter;
    };
    const Case cases[] = {
        {2, 3, 1, "fresh", 3},  // older than asked: fetched, the new version stored
        {5, 3, 0, "cached", 5}, // newer than asked: the cached copy is good enough
        {3, 3, 0, "cached", 3},
        {7, -1, 1, "fresh", -1}, // -1 never reads the cache, and is stored
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        DocumentServer server;
        const QString path = QStringLiteral("/doc%1.md").arg(n++);
        server.serve(path, 200, "fresh");
        const QString url = server.url(path);
        writeCache(url, "cached", c.stored);
        auto view = showView(configFor(url, c.asked));
        EXPECT_EQ(view->loadedText().value_or(""), c.shown);
        EXPECT_EQ(server.requests, c.requests);
        EXPECT_EQ(AppSetting::getUserIntConfig(MarkdownContentWidget::_getCacheVersionKey(url), -9), c.storedAfter);
    }
}

TEST(MarkdownCache, MinusOneIsStoredSoVersionZeroFetchesAgain)
{
    DocumentServer server;
    server.serve("/d.md", 200, "doc");
    const QString url = server.url("/d.md");
    showView(configFor(url, -1));
    showView(configFor(url, -1));
    EXPECT_EQ(server.requests, 2);
    showView(configFor(url, 0));
    EXPECT_EQ(server.requests, 3);
    showView(configFor(url, 0));
    EXPECT_EQ(server.requests, 3);
}

TEST(MarkdownCache, DeletedCacheFileIsFetchedAgain)
{
    DocumentServer server;
    server.serve("/d.md", 200, "doc");
    const QString url = server.url("/d.md");
    showView(configFor(url, 0));
    ASSERT_TRUE(QFile::remove(MarkdownContentWidget::_getCacheFilePath(url)));
    auto view = showView(configFor(url, 0));
    EXPECT_EQ(view->loadedText().value_or(""), "doc");
    EXPECT_EQ(server.requests, 2);
    EXPECT_TRUE(QFile::exists(MarkdownContentWidget::_getCacheFilePath(url)));
}

TEST(MarkdownCache, HttpAndHttpsShareOneFile)
{
    DocumentServer server;
    server.serve("/shared.md", 200, "shared doc");
    const QString httpUrl = server.url("/shared.md");
    showView(configFor(httpUrl, 4));
    QString httpsUrl = httpUrl;
    httpsUrl.replace("http://", "https://");
    // Nothing listens for TLS there: only the shared cache can answer.
    auto view = showView(configFor(httpsUrl, 4));
    EXPECT_EQ(view->loadedText().value_or(""), "shared doc");
    EXPECT_FALSE(view->errorText().has_value());
    EXPECT_EQ(server.requests, 1);
}

TEST(MarkdownCache, FailedStatusIsTriedExactlyTwice)
{
    DocumentServer server;
    server.serve("/broken.md", 500, "oops");
    auto view = showView(configFor(server.url("/broken.md"), 0));
    testenv::spin(100);
    EXPECT_EQ(server.requests, 2);
    ASSERT_TRUE(view->errorText().has_value());
    EXPECT_EQ(*view->errorText(), "Load failed (500)");
    EXPECT_FALSE(view->loadedText().has_value());
    EXPECT_TRUE(view->errorLabel()->isVisible());
    EXPECT_EQ(view->errorLabel()->text(), "Load failed (500)");
    EXPECT_FALSE(QFile::exists(MarkdownContentWidget::_getCacheFilePath(server.url("/broken.md"))));
}

TEST(MarkdownCache, FailuresAfterTheRetryShowTheirText)
{
    DocumentServer server;
    server.serve("/bad-utf8.md", 200, QByteArray("ok \xff\xfe", 5));
    auto view = showView(configFor(server.url("/bad-utf8.md"), 0));
    EXPECT_EQ(server.requests, 2);
    ASSERT_TRUE(view->errorText().has_value());
    EXPECT_TRUE(view->errorText()->startsWith("Load failed: ")) << view->errorText()->toStdString();

    // A port nobody listens on.
    QString closed;
    {
        engine::HttpServer gone;
        ASSERT_TRUE(gone.listen());
        closed = gone.url("/x.md");
    }
    auto refused = showView(configFor(closed, 0));
    ASSERT_TRUE(refused->errorText().has_value());
    EXPECT_TRUE(refused->errorText()->startsWith("Load failed: ")) << refused->errorText()->toStdString();
    EXPECT_GT(refused->errorText()->size(), QStringLiteral("Load failed: ").size());
}

TEST(MarkdownCache, TextWinsOverAddressAndNothingIsFetched)
{
    DocumentServer server;
    server.serve("/d.md", 200, "remote");
    auto config = configFor(server.url("/d.md"), 0);
    config.markdownText = QStringLiteral("**local**");
    auto view = showView(config);
    EXPECT_EQ(view->loadedText().value_or(""), "**local**");
    EXPECT_EQ(server.requests, 0);

    MarkdownContentWidget::Config nothing;
    nothing.failureText = "Load failed";
    MarkdownContentWidget empty(nothing);
    empty.show();
    ASSERT_TRUE(testenv::waitUntil([&] { return empty.errorText().has_value(); }));
    EXPECT_EQ(*empty.errorText(), "");
}

TEST(MarkdownCache, NewConfigurationReloadsAndTheLatestLoadWins)
{
    DocumentServer server;
    server.server.route("GET", "/slow.md", [](engine::HttpRequest) -> QCoro::Task<engine::HttpResponse> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(400));
        co_return engine::HttpResponse::text("slow");
    });
    server.serve("/fast.md", 200, "fast");
    MarkdownContentWidget view(configFor(server.url("/slow.md"), -1));
    view.show();
    testenv::spin(50);
    EXPECT_TRUE(view.isLoading());
    view.setConfig(configFor(server.url("/fast.md"), -1));
    ASSERT_TRUE(testenv::waitUntil([&] { return view.loadedText() == QStringLiteral("fast"); }));
    testenv::spin(600);
    EXPECT_EQ(view.loadedText().value_or(""), "fast");
    EXPECT_FALSE(view.isLoading());

    // Only the failure text changed: no new fetch.
    const int before = server.requests;
    auto same = view.config();
    same.failureText = "Other";
    view.setConfig(same);
    testenv::spin(100);
    EXPECT_EQ(server.requests, before);
}

// A 200 whose body ends early is a failed fetch: retried once, then the failure
// text and the error's; nothing cached and no version stored.
TEST(MarkdownCache, CutShortReplyIsAFailureAndIsNotCached)
{
    const QByteArray cases[] = {
        "HTTP/1.1 200 OK\r\nContent-Type: text/markdown\r\nContent-Length: 100\r\n\r\n# Partial",
        "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n# Partial",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n# Partial\r\n",
    };
    for (const QByteArray &reply : cases) {
        SCOPED_TRACE(reply.toStdString());
        CutShortServer server({reply});
        const QString url = server.url(QStringLiteral("/kestro/help/qa_en.txt"));
        auto view = showView(configFor(url, 3));
        testenv::spin(100);
        EXPECT_EQ(server.requests, 2);
        ASSERT_TRUE(view->errorText().has_value());
        EXPECT_TRUE(view->errorText()->startsWith(QStringLiteral("Load failed: "))) << view->errorText()->toStdString();
        EXPECT_GT(view->errorText()->size(), QStringLiteral("Load failed: ").size());
        EXPECT_FALSE(view->loadedText().has_value());
        EXPECT_EQ(view->errorLabel()->text(), *view->errorText());
        EXPECT_EQ(cachedFiles(), QStringList());
        EXPECT_FALSE(AppSetting::isConfigExist(MarkdownContentWidget::_getCacheVersionKey(url)));
    }
}

TEST(MarkdownCache, RetryAfterACutShortReplyShowsAndCachesTheWholeDocument)
{
    CutShortServer server({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n# Part",
                           "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n# Whole doc"});
    const QString url = server.url(QStringLiteral("/alert.txt"));
    auto view = showView(configFor(url, 7));
    EXPECT_EQ(server.requests, 2);
    EXPECT_EQ(view->loadedText().value_or(""), "# Whole doc");
    EXPECT_FALSE(view->errorText().has_value());
    QFile cached(MarkdownContentWidget::_getCacheFilePath(url));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), "# Whole doc");
    EXPECT_EQ(AppSetting::getUserIntConfig(MarkdownContentWidget::_getCacheVersionKey(url), -9), 7);
}

// A help document one past its limit, announced or not, or without end: refused
// as too large, nothing cached; one at the limit is shown.
TEST(MarkdownCache, ADocumentPastItsSizeLimitIsRefusedAndNotCached)
{
    constexpr qint64 kLimit = MarkdownContentWidget::kMaxDocumentBytes;
    const struct {
        const char *what;
        qint64 size;
        bool announced;
    } cases[] = {{"one past, announced", kLimit + 1, true}, {"one past, unannounced", kLimit + 1, false},
                 {"endless", -1, false}, {"at the limit", kLimit, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/cache")).removeRecursively();
        fakes::StreamingHttpServer server;
        ASSERT_TRUE(server.listen());
        fakes::StreamedBody body;
        body.contentType = "text/markdown";
        body.head = "# Help\n";
        // One blank line after the heading: a document of millions of short lines
        // is drawn in quadratic time under the address sanitizer's string checks
        // (md4c's every strcspn then scans to the document's end), and one long
        // word is slow to lay out anywhere; neither is what this test is about.
        body.fill = ' ';
        body.size = c.size;
        body.announceLength = c.announced;
        server.setBody(body);
        const QString url = server.url(QStringLiteral("/help.md"));
        const auto view = showView(configFor(url, 1));
        if (c.size == kLimit) {
            ASSERT_TRUE(view->loadedText().has_value()) << view->errorText().value_or(QString()).toStdString();
            EXPECT_EQ(view->loadedText()->size(), kLimit);
        } else {
            ASSERT_TRUE(view->errorText().has_value());
            EXPECT_TRUE(view->errorText()->contains(QStringLiteral("larger than"))) << view->errorText()->toStdString();
            EXPECT_TRUE(cachedFiles().isEmpty());
            EXPECT_LT(server.bytesSent(), 16 * kLimit);
        }
        AppSetting::removeUserConfig(MarkdownContentWidget::_getCacheVersionKey(url));
    }
    QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/cache")).removeRecursively();
}

namespace {

// Answers every request with a gzip-encoded document that inflates to bytes
// times zero: a bomb of a few hundred KB.
class GzipBombServer {
public:
    explicit GzipBombServer(qint64 bytes)
    {
        QProcess gzip;
        gzip.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero | gzip -c -6").arg(bytes)});
        EXPECT_TRUE(gzip.waitForFinished(30000));
        m_body = gzip.readAllStandardOutput();
        m_server.setProxy(QNetworkProxy::NoProxy);
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/markdown\r\nContent-Encoding: gzip\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path); }
    qint64 compressedSize() const { return m_body.size(); }

    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_body;
};

} // namespace

// A help document's fetch has one deadline for the whole transfer: a body that
// trickles a byte now and then, as a stalled service sends it, ends at it, and
// so does a gzip bomb; the view shows the failure and caches nothing.
TEST(MarkdownCache, AStalledBodyOrAGzipBombEndsTheFetch)
{
    constexpr int kDeadlineMs = 1500;
    MarkdownContentWidget::setFetchDeadlineMs(kDeadlineMs);
    const std::shared_ptr<void> restore(nullptr, [](void *) { MarkdownContentWidget::setFetchDeadlineMs(0); });
    QDir(CommonUtil::getMydataDirectory() + QStringLiteral("/cache")).removeRecursively();

    fakes::StreamingHttpServer trickling;
    ASSERT_TRUE(trickling.listenOnOwnThread());
    fakes::StreamedBody body;
    body.contentType = "text/markdown";
    body.head = "# Help\n";
    body.announceLength = false;
    body.trickleMs = 100; // far within Qt's transfer time-out
    trickling.setBody(body);
    GzipBombServer bomb(qint64(128) << 20);
    EXPECT_LT(bomb.compressedSize(), 1 << 20);

    struct Case {
        const char *what;
        QString url;
        QStringList errors; // one of them
    };
    for (const Case &c : {Case{"trickle", trickling.url("/stalled.md"), {"within"}},
                          Case{"gzip bomb", bomb.url("/bomb.md"), {"larger than", "Decompression failed"}}}) {
        SCOPED_TRACE(c.what);
        QElapsedTimer clock;
        clock.start();
        auto view = std::make_unique<MarkdownContentWidget>(configFor(c.url, 1));
        view->show();
        ASSERT_TRUE(testenv::waitUntil([&] { return !view->isLoading() && view->errorText(); }, 4 * kDeadlineMs + 10000));
        // The fetch and its one retry, each at most the deadline.
        EXPECT_LT(clock.elapsed(), 2 * kDeadlineMs + 5000);
        EXPECT_TRUE(view->errorText()->startsWith("Load failed: ")) << view->errorText()->toStdString();
        EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(), [&](const QString &e) { return view->errorText()->contains(e); }))
            << view->errorText()->toStdString();
        EXPECT_TRUE(cachedFiles().isEmpty());
        AppSetting::removeUserConfig(MarkdownContentWidget::_getCacheVersionKey(c.url));
    }
    EXPECT_EQ(bomb.requests, 2);
}
