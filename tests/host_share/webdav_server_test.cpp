// The WebDAV file server over a temporary folder, on loopback.
#include "host/share/webdav_server.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QNetworkProxy>

#include <gtest/gtest.h>

using sharetest::request;

namespace {

class WebdavServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = testenv::testRoot() + "/share";
        outside = testenv::testRoot() + "/outside";
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(sharetest::writeFile(outside + "/secret.txt", "outside"));
        server = std::make_unique<WebdavServer>(root);
        server->setAllowHiddenItems(false);
        ASSERT_TRUE(server->start(0, "127.0.0.1"));
        ASSERT_NE(server->port(), 0);
    }

    sharetest::Reply send(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
                          const QMap<QByteArray, QByteArray> &headers = {})
    {
        return request("127.0.0.1", server->port(), method, path, body, headers);
    }
    QByteArray destination(const QByteArray &path) { return "http://127.0.0.1:" + QByteArray::number(server->port()) + path; }

    QString root;
    QString outside;
    std::unique_ptr<WebdavServer> server;
};

} // namespace

TEST_F(WebdavServerTest, FilesAndFoldersRoundTrip)
{
    EXPECT_EQ(send("PUT", "/a.txt", "hello").status, 201);
    EXPECT_EQ(send("PUT", "/a.txt", "hello again").status, 204);
    EXPECT_EQ(sharetest::readFile(root + "/a.txt"), "hello again");
    const auto got = send("GET", "/a.txt");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "hello again");
    const auto head = send("HEAD", "/a.txt");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_TRUE(head.headers.contains("Content-Length: 11")) << head.headers.constData();

    EXPECT_EQ(send("MKCOL", "/dir").status, 201);
    EXPECT_EQ(send("MKCOL", "/dir").status, 405);
    EXPECT_EQ(send("MKCOL", "/missing/dir").status, 409);
    EXPECT_EQ(send("PUT", "/missing/b.txt", "x").status, 409);
    EXPECT_EQ(send("PUT", "/dir", "x").status, 405);
    EXPECT_EQ(send("PUT", "/dir/%E4%B8%AD%20b.txt", "utf").status, 201);
    EXPECT_EQ(sharetest::readFile(root + QStringLiteral("/dir/中 b.txt")), "utf");

    EXPECT_EQ(send("COPY", "/dir", {}, {{"Destination", destination("/copy")}}).status, 201);
    EXPECT_EQ(sharetest::readFile(root + QStringLiteral("/copy/中 b.txt")), "utf");
    EXPECT_EQ(send("COPY", "/a.txt", {}, {{"Destination", destination("/copy/a.txt")}, {"Overwrite", "F"}}).status, 201);
    EXPECT_EQ(send("MOVE", "/a.txt", {}, {{"Destination", destination("/copy/a.txt")}, {"Overwrite", "F"}}).status, 412);
    EXPECT_EQ(send("MOVE", "/a.txt", {}, {{"Destination", destination("/copy/a.txt")}}).status, 204);
    EXPECT_FALSE(QFile::exists(root + "/a.txt"));
    EXPECT_EQ(send("MOVE", "/dir", {}, {{"Destination", destination("/dir/inner")}}).status, 403);

    EXPECT_EQ(send("DELETE", "/copy").status, 204);
    EXPECT_FALSE(QFile::exists(root + "/copy"));
    EXPECT_EQ(send("DELETE", "/copy").status, 404);
    EXPECT_EQ(send("GET", "/copy/a.txt").status, 404);
    EXPECT_EQ(send("DELETE", "/").status, 403);
    EXPECT_TRUE(QFileInfo(root).isDir());
}

TEST_F(WebdavServerTest, PropfindListsTheFolderWithoutHiddenItems)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/visible & <odd>.txt", "12345"));
    ASSERT_TRUE(sharetest::writeFile(root + "/.hidden", "h"));
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));

    const auto listing = send("PROPFIND", "/", {}, {{"Depth", "1"}});
    EXPECT_EQ(listing.status, 207);
    EXPECT_TRUE(listing.body.contains("<D:href>/</D:href>"));
    EXPECT_TRUE(listing.body.contains("<D:href>/visible%20%26%20%3Codd%3E.txt</D:href>")) << listing.body.constData();
    EXPECT_TRUE(listing.body.contains("<D:displayname>visible &amp; &lt;odd&gt;.txt</D:displayname>"));
    EXPECT_TRUE(listing.body.contains("<D:getcontentlength>5</D:getcontentlength>"));
    EXPECT_TRUE(listing.body.contains("<D:href>/sub/</D:href><D:propstat><D:prop><D:displayname>sub</D:displayname>"));
    EXPECT_FALSE(listing.body.contains("hidden"));

    const auto self = send("PROPFIND", "/sub", {}, {{"Depth", "0"}});
    EXPECT_EQ(self.status, 207);
    EXPECT_TRUE(self.body.contains("<D:collection/>"));
    EXPECT_EQ(send("PROPFIND", "/nothing").status, 404);

    // Hidden items are neither served nor created.
    EXPECT_EQ(send("GET", "/.hidden").status, 403);
    EXPECT_EQ(send("PUT", "/.profile", "x").status, 403);
    EXPECT_FALSE(QFile::exists(root + "/.profile"));
    EXPECT_EQ(send("OPTIONS", "/").status, 200);
}

TEST_F(WebdavServerTest, NoRequestLeavesTheFolder)
{
    ASSERT_TRUE(QFile::link(outside, root + "/link-out"));
    ASSERT_TRUE(QFile::link(outside + "/new.txt", root + "/dangling"));
    ASSERT_TRUE(sharetest::writeFile(root + "/in.txt", "in"));

    struct Case {
        QByteArray method;
        QByteArray path;
        QByteArray destination;
    };
    const Case cases[] = {
        {"GET", "/../outside/secret.txt", {}},
        {"GET", "/%2e%2e/outside/secret.txt", {}},
        {"GET", "/sub/..%2f..%2foutside/secret.txt", {}},
        {"GET", "/link-out/secret.txt", {}},
        {"PROPFIND", "/link-out", {}},
        {"PUT", "/link-out/new.txt", {}},
        {"PUT", "/dangling", {}},
        {"DELETE", "/link-out/secret.txt", {}},
        {"MKCOL", "/link-out/made", {}},
        {"MOVE", "/in.txt", "/../outside/moved.txt"},
        {"COPY", "/in.txt", "/link-out/copied.txt"},
        {"COPY", "/link-out/secret.txt", "/stolen.txt"},
    };
    for (const Case &c : cases) {
        QMap<QByteArray, QByteArray> headers;
        if (!c.destination.isEmpty())
            headers.insert("Destination", destination(c.destination));
        const auto reply = send(c.method, c.path, c.method == "PUT" ? QByteArray("evil") : QByteArray(), headers);
        EXPECT_TRUE(reply.status == 403 || reply.status == 404) << c.method.constData() << ' ' << c.path.constData() << " -> " << reply.status;
        EXPECT_FALSE(reply.body.contains("outside")) << c.path.constData();
    }
    const auto listing = send("PROPFIND", "/", {}, {{"Depth", "1"}});
    EXPECT_TRUE(listing.body.contains("in.txt"));
    EXPECT_FALSE(listing.body.contains("link-out"));
    EXPECT_FALSE(listing.body.contains("dangling"));
    EXPECT_EQ(sharetest::readFile(outside + "/secret.txt"), "outside");
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"secret.txt"});
    EXPECT_FALSE(QFile::exists(root + "/stolen.txt"));
    EXPECT_TRUE(QFile::exists(root + "/in.txt"));
}

TEST(WebdavServer, StartFailsOnATakenPortOrAMissingFolder)
{
    const QString root = testenv::testRoot() + "/taken";
    ASSERT_TRUE(QDir().mkpath(root));
    WebdavServer first(root);
    ASSERT_TRUE(first.start(0, "127.0.0.1"));
    WebdavServer second(root);
    EXPECT_FALSE(second.start(first.port(), "127.0.0.1"));
    EXPECT_FALSE(second.isRunning());
    WebdavServer missing(testenv::testRoot() + "/no-such-folder");
    EXPECT_FALSE(missing.start(0, "127.0.0.1"));
    first.stop();
    EXPECT_EQ(request("127.0.0.1", first.port(), "GET", "/").status, 0);
}
