// The WebDAV file server over a temporary folder, on loopback.
#include "host/share/share_path.h"
#include "host/share/webdav_server.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"
#include "tests/host_share/webdav_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrl>
#include <QXmlStreamReader>

#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

using sharetest::request;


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
    EXPECT_TRUE(listing.body.contains("<D:href>/sub/</D:href>"));
    EXPECT_TRUE(listing.body.contains("<D:displayname>sub</D:displayname>"));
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
    EXPECT_FALSE(WebdavServer(root).start(0, QString())); // never on every address
    WebdavServer missing(testenv::testRoot() + "/no-such-folder");
    EXPECT_FALSE(missing.start(0, "127.0.0.1"));
    first.stop();
    EXPECT_EQ(request("127.0.0.1", first.port(), "GET", "/").status, 0);
}

TEST_F(WebdavServerTest, PropfindFormsAndMalformedBodies)
{
    ASSERT_TRUE(QDir().mkpath(root + "/a/b"));
    ASSERT_TRUE(sharetest::writeFile(root + "/a/b/deep.txt", "d"));
    const QByteArray named = "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:prop><D:getetag/><Z:absent/></D:prop></D:propfind>";
    const auto file = send("PROPFIND", "/a/b/deep.txt", named, {{"Depth", "0"}});
    EXPECT_EQ(file.status, 207);
    EXPECT_TRUE(file.body.contains("<D:getetag>\"")) << file.body.constData();
    EXPECT_TRUE(file.body.contains("<D:multistatus xmlns:D=\"DAV:\" xmlns:n1=\"urn:z\">")) << file.body.constData();
    EXPECT_TRUE(file.body.contains("<n1:absent/></D:prop><D:status>HTTP/1.1 404 Not Found")) << file.body.constData();
    EXPECT_FALSE(file.body.contains("getcontentlength"));

    const auto names = send("PROPFIND", "/a", "<propfind xmlns=\"DAV:\"><propname/></propfind>", {{"Depth", "0"}});
    EXPECT_EQ(names.status, 207);
    EXPECT_TRUE(names.body.contains("<D:resourcetype/>")) << names.body.constData();
    EXPECT_TRUE(names.body.contains("<D:lockdiscovery/>"));

    const auto deep = send("PROPFIND", "/", "<propfind xmlns=\"DAV:\"><allprop/></propfind>", {{"Depth", "infinity"}});
    EXPECT_EQ(deep.status, 207);
    EXPECT_TRUE(deep.body.contains("<D:href>/a/b/deep.txt</D:href>"));
    EXPECT_FALSE(send("PROPFIND", "/", {}, {{"Depth", "1"}}).body.contains("deep.txt"));

    struct Bad {
        QByteArray body;
        QByteArray depth;
    };
    for (const Bad &bad : {Bad{"<propfind xmlns=\"DAV:\"><prop><getetag/></prop>", "0"}, Bad{"not xml at all", "0"},
                           Bad{"<propfind xmlns=\"DAV:\"><bogus/></propfind>", "0"}, Bad{"<x:propfind xmlns=\"DAV:\"/>", "0"},
                           Bad{"<propfind xmlns=\"DAV:\"><allprop/></propfind>", "2"}}) {
        EXPECT_EQ(send("PROPFIND", "/", bad.body, {{"Depth", bad.depth}}).status, 400) << bad.body.constData();
    }
}

// Found by fuzzing: a namespace holding "}" split the property's name there and made the reply malformed.
TEST_F(WebdavServerTest, PropertyNamesInAnyNamespaceAnswerWellFormed)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/doc.txt", "text"));
    struct Case {
        QByteArray ns;
        QByteArray declared; // how the missing property's namespace is written back
    } cases[] = {
        {"urn:z", "xmlns:n1=\"urn:z\""},
        {"urn:z}q", "xmlns:n1=\"urn:z}q\""},
        {"urn:{a}}", "xmlns:n1=\"urn:{a}}\""},
    };
    for (const Case &c : cases) {
        const QByteArray body = "<D:propfind xmlns:D=\"DAV:\" xmlns:Z=\"" + c.ns + "\"><D:prop><Z:absent/></D:prop></D:propfind>";
        const auto reply = send("PROPFIND", "/doc.txt", body, {{"Depth", "0"}});
        EXPECT_EQ(reply.status, 207) << c.ns.constData();
        EXPECT_TRUE(reply.body.contains(c.declared)) << reply.body.constData();
        EXPECT_TRUE(reply.body.contains("<n1:absent/>")) << reply.body.constData();
        QXmlStreamReader reader(reply.body);
        while (!reader.atEnd())
            reader.readNext();
        EXPECT_FALSE(reader.hasError()) << reply.body.constData();
    }
}

TEST_F(WebdavServerTest, DeadPropertiesLiveOutsideTheTreeAndFollowTheirResource)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/doc.txt", "text"));
    const QByteArray set = "<D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop><Z:colour>blue <b xmlns=\"urn:y\">&amp;</b></Z:colour>"
                           "</D:prop></D:set></D:propertyupdate>";
    const auto patched = send("PROPPATCH", "/doc.txt", set);
    EXPECT_EQ(patched.status, 207);
    EXPECT_TRUE(patched.body.contains("HTTP/1.1 200 OK"));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"doc.txt"});
    EXPECT_TRUE(QFile::exists(store));

    const QByteArray ask = "<D:propfind xmlns:D=\"DAV:\"><D:prop><colour xmlns=\"urn:z\"/></D:prop></D:propfind>";
    const auto readBack = [&](const QByteArray &path) { return send("PROPFIND", path, ask, {{"Depth", "0"}}).body; };
    EXPECT_TRUE(readBack("/doc.txt").contains(">blue <")) << readBack("/doc.txt").constData();
    EXPECT_TRUE(readBack("/doc.txt").contains("&amp;</"));

    // A protected property fails the whole update, and nothing of it is applied.
    const QByteArray mixed = "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><D:getetag>x</D:getetag><Z:size xmlns:Z=\"urn:z\">9</Z:size>"
                             "</D:prop></D:set></D:propertyupdate>";
    const auto refused = send("PROPPATCH", "/doc.txt", mixed);
    EXPECT_TRUE(refused.body.contains("403 Forbidden") && refused.body.contains("424 Failed Dependency")) << refused.body.constData();
    EXPECT_FALSE(send("PROPFIND", "/doc.txt", {}, {{"Depth", "0"}}).body.contains(">9<"));
    EXPECT_EQ(send("PROPPATCH", "/doc.txt", "<D:propertyupdate xmlns:D=\"DAV:\"><D:set>").status, 400);

    EXPECT_EQ(send("COPY", "/doc.txt", {}, {{"Destination", destination("/copy.txt")}}).status, 201);
    EXPECT_EQ(send("MOVE", "/doc.txt", {}, {{"Destination", destination("/moved.txt")}}).status, 201);
    EXPECT_TRUE(readBack("/copy.txt").contains(">blue <"));
    EXPECT_TRUE(readBack("/moved.txt").contains(">blue <"));

    // They survive a restart of the server, and go with DELETE.
    server = std::make_unique<WebdavServer>(root, store);
    ASSERT_TRUE(server->start(0, "127.0.0.1"));
    EXPECT_TRUE(readBack("/moved.txt").contains(">blue <"));
    EXPECT_EQ(send("DELETE", "/moved.txt").status, 204);
    ASSERT_TRUE(sharetest::writeFile(root + "/moved.txt", "new"));
    EXPECT_FALSE(readBack("/moved.txt").contains("blue"));
}

TEST_F(WebdavServerTest, ALockHeldByOneClientBlocksAnother)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/shared.txt", "v1"));
    const QByteArray exclusive = "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
                                 "<D:locktype><D:write/></D:locktype><D:owner><D:href>alice</D:href></D:owner></D:lockinfo>";
    const auto locked = send("LOCK", "/shared.txt", exclusive, {{"Timeout", "Second-2"}, {"Depth", "0"}});
    ASSERT_EQ(locked.status, 200);
    const qsizetype at = locked.headers.indexOf("Lock-Token: <");
    ASSERT_GE(at, 0) << locked.headers.constData();
    const QByteArray token = locked.headers.mid(at + 13, locked.headers.indexOf('>', at) - at - 13);
    EXPECT_TRUE(locked.body.contains("<D:timeout>Second-2</D:timeout>"));
    EXPECT_TRUE(locked.body.contains("alice"));

    // Another client (no token) can neither write, delete, move, patch nor lock it.
    EXPECT_EQ(send("PUT", "/shared.txt", "bob").status, 423);
    EXPECT_EQ(send("DELETE", "/shared.txt").status, 423);
    EXPECT_EQ(send("MOVE", "/shared.txt", {}, {{"Destination", destination("/gone.txt")}}).status, 423);
    EXPECT_EQ(send("PROPPATCH", "/shared.txt",
                   "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><x xmlns=\"urn:x\">1</x></D:prop></D:set></D:propertyupdate>").status,
              423);
    EXPECT_EQ(send("LOCK", "/shared.txt", exclusive).status, 423);
    EXPECT_EQ(send("PUT", "/shared.txt", "bob", {{"If", "(<opaquelocktoken:not-the-token>)"}}).status, 412);
    EXPECT_EQ(sharetest::readFile(root + "/shared.txt"), "v1");
    EXPECT_TRUE(send("PROPFIND", "/shared.txt", {}, {{"Depth", "0"}}).body.contains(token));

    // The holder writes with its token.
    EXPECT_EQ(send("PUT", "/shared.txt", "alice", {{"If", "(<" + token + ">)"}}).status, 204);
    EXPECT_EQ(sharetest::readFile(root + "/shared.txt"), "alice");

    // A lock ends at its time-out, or at UNLOCK.
    testenv::spin(2200);   // fixed: past the lock's two-second time-out, the time under test
    EXPECT_EQ(send("PUT", "/shared.txt", "bob").status, 204);
    const auto again = send("LOCK", "/shared.txt", exclusive);
    ASSERT_EQ(again.status, 200);
    const qsizetype at2 = again.headers.indexOf("Lock-Token: ");
    const QByteArray header = again.headers.mid(at2 + 12, again.headers.indexOf('>', at2) - at2 - 11);
    EXPECT_EQ(send("UNLOCK", "/shared.txt", {}, {{"Lock-Token", "<opaquelocktoken:other>"}}).status, 409);
    EXPECT_EQ(send("UNLOCK", "/shared.txt", {}, {{"Lock-Token", header}}).status, 204);
    EXPECT_EQ(send("PUT", "/shared.txt", "carol").status, 204);
}

TEST_F(WebdavServerTest, GetAndHeadTellTagDateLengthAndServeRanges)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/clip.bin", "abcdefghij"));
    const auto whole = send("GET", "/clip.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "abcdefghij");
    const auto head = send("HEAD", "/clip.bin");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    for (const QByteArray name : {"ETag: \"", "Last-Modified: ", "Content-Length: 10", "Accept-Ranges: bytes"}) {
        EXPECT_TRUE(whole.headers.contains(name)) << name.constData();
        EXPECT_TRUE(head.headers.contains(name)) << name.constData();
    }
    const qsizetype at = whole.headers.indexOf("ETag: ");
    const QByteArray etag = whole.headers.mid(at + 6, whole.headers.indexOf("\r\n", at) - at - 6);
    EXPECT_EQ(send("GET", "/clip.bin", {}, {{"If-None-Match", etag}}).status, 304);

    struct Range {
        QByteArray asked;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    for (const Range &r : {Range{"bytes=2-4", 206, "cde", "bytes 2-4/10"}, Range{"bytes=7-", 206, "hij", "bytes 7-9/10"},
                           Range{"bytes=-2", 206, "ij", "bytes 8-9/10"}, Range{"bytes=8-99", 206, "ij", "bytes 8-9/10"},
                           Range{"bytes=10-", 416, "", "bytes */10"}, Range{"bytes=4-2", 200, "abcdefghij", ""},
                           Range{"lines=1-2", 200, "abcdefghij", ""}}) {
        const auto reply = send("GET", "/clip.bin", {}, {{"Range", r.asked}});
        EXPECT_EQ(reply.status, r.status) << r.asked.constData();
        EXPECT_EQ(reply.body, r.body) << r.asked.constData();
        if (!r.contentRange.isEmpty()) {
            EXPECT_TRUE(reply.headers.contains("Content-Range: " + r.contentRange)) << reply.headers.constData();
        }
    }
    // A range on a changed file gives the whole new file.
    EXPECT_EQ(send("GET", "/clip.bin", {}, {{"Range", "bytes=0-0"}, {"If-Range", "\"stale\""}}).status, 200);

    // A write gives a new tag.
    EXPECT_EQ(send("PUT", "/clip.bin", "0123456789").status, 204);
    EXPECT_FALSE(send("HEAD", "/clip.bin").headers.contains(etag));
}

TEST_F(WebdavServerTest, UploadsOverTheLimitsAreRefusedAndLeaveNothing)
{
    restartWith([](WebdavServer &s) { s.setUploadLimits(16, 0); });
    ASSERT_TRUE(sharetest::writeFile(root + "/kept.txt", "original"));
    EXPECT_EQ(send("PUT", "/big.bin", QByteArray(17, 'x')).status, 413);
    EXPECT_EQ(send("PUT", "/kept.txt", QByteArray(17, 'x')).status, 413);
    EXPECT_EQ(send("PUT", "/fits.bin", QByteArray(16, 'x')).status, 201);

    // A chunked upload tells no length: it is cut off once it passes the limit.
    QByteArray chunked;
    for (int i = 0; i < 8; ++i)
        chunked += "4\r\nxxxx\r\n";
    chunked += "0\r\n\r\n";
    EXPECT_EQ(send("PUT", "/chunked.bin", chunked, {{"Transfer-Encoding", "chunked"}}).status, 413);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({"fits.bin", "kept.txt"}));
    EXPECT_EQ(sharetest::readFile(root + "/kept.txt"), "original");

    restartWith([](WebdavServer &s) { s.setUploadLimits(1 << 20, std::numeric_limits<qint64>::max() / 2); });
    EXPECT_EQ(send("PUT", "/any.bin", "x").status, 413);
    EXPECT_EQ(send("PUT", "/chunked.bin", chunked, {{"Transfer-Encoding", "chunked"}}).status, 413);
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({"fits.bin", "kept.txt"}));
}

TEST_F(WebdavServerTest, PeersOutsideTheAllowedNetworksAndSurplusConnectionsAreRefused)
{
    ASSERT_TRUE(sharetest::writeFile(root + "/a.txt", "a"));
    restartWith([](WebdavServer &s) { s.setAllowedNetworks({{QHostAddress("127.0.0.1"), 32}}); });

    // One peer holds at most a few connections at once: past them its oldest
    // idle one is closed, and the newest served. First, while the new server
    // holds none of ours: a connection just closed still counts until its
    // thread has let it go.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (unsigned i = 0; i < WebdavServer::kConnectionsPerPeer; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->setProxy(QNetworkProxy::NoProxy);
        idle.back()->connectToHost("127.0.0.1", server->port());
        ASSERT_TRUE(idle.back()->waitForConnected(3000)); // the server takes them in this order
    }
    EXPECT_EQ(send("GET", "/a.txt").status, 200);
    EXPECT_TRUE(testenv::waitUntil([&] {
        idle.front()->waitForReadyRead(10);
        return idle.front()->state() == QAbstractSocket::UnconnectedState;
    })) << "the oldest idle connection is still open";
    for (size_t i = 1; i < idle.size(); ++i)
        EXPECT_EQ(idle[i]->state(), QAbstractSocket::ConnectedState) << "connection " << i;
    idle.clear();
    EXPECT_TRUE(testenv::waitUntil([&] { return send("GET", "/a.txt").status == 200; }));

    EXPECT_EQ(request("127.0.0.1", server->port(), "GET", "/a.txt", {}, {}, "127.0.0.2").status, 403);
    EXPECT_EQ(request("127.0.0.1", server->port(), "PUT", "/b.txt", "b", {}, "127.0.0.2").status, 403);
    EXPECT_FALSE(QFile::exists(root + "/b.txt"));
    EXPECT_EQ(request("127.0.0.1", server->port(), "GET", "/a.txt", {}, {}, "127.0.0.1").body, "a");
}

// A path no system can hold is refused, and refused at once however many segments it has.
TEST(SharePath, APathLongerThanTheSystemAllowsIsRefused)
{
    const QString root = QDir(testenv::testRoot()).canonicalPath();
    const QString prefix = root + '/';
    const int room = PATH_MAX - 1 - int(prefix.size());
    const QString longest = QString(room, 'a');
    EXPECT_EQ(share::resolveInsideFolder(root, longest, false), prefix + longest);
    EXPECT_EQ(share::resolveInsideFolder(root, longest + 'a', false), std::nullopt);
    QString segments;
    for (int i = 0; i < 200000; ++i)
        segments += QStringLiteral("a/");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(share::resolveInsideFolder(root, segments, false), std::nullopt);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(SharePath, AShareOfTheWholeDiskResolves)
{
    const QString file = testenv::testRoot() + "/root-share.txt";
    ASSERT_TRUE(sharetest::writeFile(file, "whole"));
    EXPECT_EQ(share::resolveInsideFolder("/", file, false), file);
    EXPECT_EQ(share::resolveInsideFolder("/", "/", false), QString("/"));
    EXPECT_EQ(share::resolveInsideFolder("/", "/../etc", false), std::nullopt);
    EXPECT_EQ(share::relativeTo("/", file), file.mid(1));

    WebdavServer server("/");
    ASSERT_TRUE(server.start(0, "127.0.0.1"));
    EXPECT_EQ(request("127.0.0.1", server.port(), "GET", QUrl::toPercentEncoding(file, "/")).body, "whole");
    const auto listing = request("127.0.0.1", server.port(), "PROPFIND", "/", {}, {{"Depth", "1"}});
    EXPECT_EQ(listing.status, 207);
    EXPECT_TRUE(listing.body.contains("<D:href>/tmp/</D:href>") || listing.body.contains("<D:href>/usr/</D:href>")) << listing.body.left(400).constData();
}

TEST_F(WebdavServerTest, CopiesKeepToTheUploadAndFreeSpaceLimits)
{
    restartWith([](WebdavServer &s) { s.setUploadLimits(16, 0); });
    ASSERT_TRUE(sharetest::writeFile(root + "/fits.bin", QByteArray(16, 'f')));
    ASSERT_TRUE(sharetest::writeFile(root + "/big.bin", QByteArray(17, 'b')));
    ASSERT_TRUE(sharetest::writeFile(root + "/kept.txt", "original"));
    ASSERT_TRUE(QDir().mkpath(root + "/pair"));
    ASSERT_TRUE(sharetest::writeFile(root + "/pair/a", QByteArray(10, 'a')));
    ASSERT_TRUE(sharetest::writeFile(root + "/pair/b", QByteArray(10, 'b')));

    struct Case {
        const char *from;
        const char *to;
        const char *depth;
        int status;
    };
    for (const Case &c : {Case{"/fits.bin", "/fits-copy.bin", "infinity", 201}, Case{"/big.bin", "/big-copy.bin", "infinity", 507},
                          Case{"/pair", "/pair-copy", "infinity", 507}, // 20 bytes in all
                          Case{"/big.bin", "/kept.txt", "infinity", 507}, Case{"/pair", "/pair-shallow", "0", 201}}) {
        const QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(server->port()).arg(c.from);
        EXPECT_EQ(sharetest::curl({"-X", "COPY", "-H", "Destination: " + QString::fromUtf8(destination(c.to)), "-H", QStringLiteral("Depth: %1").arg(c.depth), url}),
                  c.status)
            << c.from << " -> " << c.to;
    }
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"big.bin", "fits-copy.bin", "fits.bin", "kept.txt", "pair", "pair-shallow"}));
    EXPECT_EQ(sharetest::readFile(root + "/kept.txt"), "original");
    EXPECT_TRUE(QDir(root + "/pair-shallow").isEmpty());
    // A move writes nothing new: the limits are not its to keep.
    EXPECT_EQ(send("MOVE", "/big.bin", {}, {{"Destination", destination("/moved.bin")}}).status, 201);

    restartWith([](WebdavServer &s) { s.setUploadLimits(1 << 20, std::numeric_limits<qint64>::max() / 2); });
    EXPECT_EQ(send("COPY", "/fits.bin", {}, {{"Destination", destination("/again.bin")}}).status, 507);
    EXPECT_FALSE(QFile::exists(root + "/again.bin"));
}

TEST_F(WebdavServerTest, FifosAreNeitherServedNorCopied)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(root + "/holder"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/holder/pipe").constData(), 0600), 0);
    EXPECT_EQ(send("GET", "/pipe").status, 403);
    EXPECT_EQ(send("COPY", "/pipe", {}, {{"Destination", destination("/pipe-copy")}}).status, 403);
    EXPECT_EQ(send("COPY", "/holder", {}, {{"Destination", destination("/holder-copy")}}).status, 403);
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList({"holder", "pipe"}));
    // A reader left waiting on the FIFO would hold the server's stop: release it if there is one.
    const int writer = ::open(QFile::encodeName(root + "/pipe").constData(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
}

namespace {
// Whether the folder's disk can take a copy of this size and leave some over.
bool roomFor(const QString &folder, qint64 bytes)
{
    return QStorageInfo(folder).bytesAvailable() > bytes + (1LL << 30);
}
} // namespace

TEST_F(WebdavServerTest, AStopCutsShortTheCopyAndTheDeletionUnderWay)
{
    constexpr qint64 kLarge = 2LL << 30; // takes seconds to copy, so the stop surely meets it
    if (!roomFor(root, kLarge))
        GTEST_SKIP() << "the test folder's disk has no room for a copy of " << kLarge << " bytes";
    restartWith([](WebdavServer &s) { s.setUploadLimits(4LL << 30, 0); });
    QFile large(root + "/large.bin");
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(kLarge)); // sparse: nothing is written
    large.close();

    const auto entries = [&] { return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    QProcess *copy = sharetest::startCurl({"-X", "COPY", "-H", "Destination: " + QString::fromUtf8(destination("/large-copy.bin")),
                                           QStringLiteral("http://127.0.0.1:%1/large.bin").arg(server->port())});
    ASSERT_TRUE(testenv::waitUntil([&] { return entries().size() > 1; }, 20000)) << "the copy never began";
    QElapsedTimer clock;
    clock.start();
    server->stop();
    const qint64 stopped = clock.elapsed();
    EXPECT_EQ(sharetest::curlStatus(copy), 0); // cut off without a reply
    EXPECT_LT(stopped, 10000);
    EXPECT_EQ(entries(), QStringList{"large.bin"}) << entries().join(' ').toStdString(); // nothing of the copy is kept

    // A deletion of a large tree, stopped once it has begun, leaves the rest.
    ASSERT_TRUE(large.remove());
    for (int folder = 0; folder < 50; ++folder) {
        const QString path = QStringLiteral("%1/tree/d%2").arg(root).arg(folder, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(QDir().mkpath(path));
        for (int file = 0; file < 200; ++file)
            ASSERT_TRUE(sharetest::writeFile(QStringLiteral("%1/f%2").arg(path).arg(file), {}));
    }
    ASSERT_TRUE(server->start(0, "127.0.0.1"));
    QProcess *removal = sharetest::startCurl({"-X", "DELETE", QStringLiteral("http://127.0.0.1:%1/tree").arg(server->port())});
    ASSERT_TRUE(testenv::waitUntil([&] { return !QFileInfo::exists(root + "/tree/d00"); }, 20000)) << "the deletion never began";
    clock.restart();
    server->stop();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(sharetest::curlStatus(removal), 0);
    EXPECT_TRUE(QFileInfo::exists(root + "/tree/d49/f199"));
}

TEST(WebdavServer, WithoutADaemonItServesUnnamedAndSaysSoOnce)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName("unix:path=" + testenv::testRoot() + "/no-bus"));
    const QString root = testenv::testRoot() + "/unnamed";
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(sharetest::writeFile(root + "/a.txt", "a"));
    sharetest::CapturedLog log;
    WebdavServer server(root);
    ASSERT_TRUE(server.start(0, "127.0.0.1", QStringLiteral("Desk")));
    EXPECT_EQ(request("127.0.0.1", server.port(), "GET", "/a.txt").body, "a");
    EXPECT_TRUE(server.bonjourName().isEmpty());
    server.stop();
    EXPECT_EQ(log.count("no service-discovery daemon reachable"), 1);
    EXPECT_EQ(log.count("quorvix.share.webdav: "), 1);
}
