// The WebDAV server's dead-property store: its bounds, its appended changes,
// and how it refuses a file that does not read back.
#include "host/share/webdav_properties.h"
#include "support/test_env.h"
#include "tests/host_share/share_http.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using share::WebdavProperties;

namespace {

QString storeIn(const QString &name) { return testenv::testRoot() + "/properties/" + name + ".json"; }

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

int lineCount(const QString &path) { return int(sharetest::readFile(path).count('\n')); }

} // namespace

TEST(WebdavProperties, BoundsHoldPerResourceAndInTotal)
{
    WebdavProperties store(storeIn("bounds"), 100, 300);
    // "{u}a" and its element: 4 + 96 bytes, exactly a resource's bound.
    const WebdavProperties::Map full{{"{u}a", QByteArray(96, 'x')}};
    const WebdavProperties::Map over{{"{u}a", QByteArray(97, 'x')}};
    EXPECT_TRUE(store.put("one", full));
    EXPECT_FALSE(store.put("two", over));
    EXPECT_TRUE(store.get("two").isEmpty());
    EXPECT_FALSE(store.put("one", over));
    EXPECT_EQ(store.get("one"), full); // a refused change leaves what was there

    // Each entry costs its path (3 bytes) and 100: two fit in 300, a third does not.
    EXPECT_TRUE(store.put("two", full));
    EXPECT_FALSE(store.put("six", full));
    EXPECT_FALSE(store.fits("one", "new"));
    EXPECT_FALSE(store.copy("one", "new"));
    EXPECT_TRUE(store.get("new").isEmpty());
    // A copy over an entry as large, and a smaller entry, still fit.
    EXPECT_TRUE(store.copy("one", "two"));
    EXPECT_TRUE(store.put("one", {{"{u}a", "<a/>"}}));
    EXPECT_TRUE(store.put("six", {{"{u}a", "<b/>"}}));

    // A move that would pass the bound drops the moved properties rather than break it.
    WebdavProperties tight(storeIn("tight"), 100, 104);
    ASSERT_TRUE(tight.put("a", {{"{u}a", QByteArray(96, 'x')}}));
    EXPECT_FALSE(tight.move("a", "longer-name"));
    EXPECT_TRUE(tight.get("a").isEmpty());
    EXPECT_TRUE(tight.get("longer-name").isEmpty());
    EXPECT_TRUE(tight.put("b", {{"{u}a", QByteArray(96, 'x')}}));
}

TEST(WebdavProperties, AChangeAppendsALineAndReadsBack)
{
    const QString file = storeIn("journal");
    const WebdavProperties::Map colour{{"{urn:z}colour", "<colour xmlns=\"urn:z\">blue</colour>"}};
    const WebdavProperties::Map size{{"{urn:z}size", "<size xmlns=\"urn:z\">9</size>"}};
    {
        WebdavProperties store(file);
        ASSERT_TRUE(store.put("docs/a.txt", colour));
        const ino_t written = inodeOf(file);
        ASSERT_NE(written, ino_t(0));
        EXPECT_EQ(lineCount(file), 1);
        ASSERT_TRUE(store.put("docs/b.txt", size));
        ASSERT_TRUE(store.copy("docs", "copy"));
        ASSERT_TRUE(store.move("copy/b.txt", "moved.txt"));
        store.remove("docs/b.txt");
        ASSERT_TRUE(store.put("docs/a.txt", size));
        // Each change went on the end of the same file.
        EXPECT_EQ(inodeOf(file), written);
        EXPECT_EQ(lineCount(file), 6);
    }
    WebdavProperties reread(file);
    EXPECT_EQ(reread.get("docs/a.txt"), size);
    EXPECT_TRUE(reread.get("docs/b.txt").isEmpty());
    EXPECT_EQ(reread.get("copy/a.txt"), colour);
    EXPECT_TRUE(reread.get("copy/b.txt").isEmpty());
    EXPECT_EQ(reread.get("moved.txt"), size);

    // Once the appended lines outweigh the store, it is written whole again.
    const ino_t before = inodeOf(file);
    const WebdavProperties::Map large{{"{u}v", QByteArray(60000, 'v')}};
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(reread.put("churn", i % 2 ? large : colour));
    EXPECT_NE(inodeOf(file), before);
    EXPECT_LT(lineCount(file), 40);
    EXPECT_EQ(WebdavProperties(file).get("churn"), large);
    EXPECT_EQ(WebdavProperties(file).get("moved.txt"), size);
}

TEST(WebdavProperties, AnOlderStoreAndACutShortLineReadBack)
{
    // A store as older builds wrote it: one object, no line end.
    const QString file = storeIn("older");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(sharetest::writeFile(file, R"({"a.txt":{"{u}p":"<p xmlns=\"u\">1</p>"}})"));
    {
        WebdavProperties store(file);
        EXPECT_EQ(store.get("a.txt").value("{u}p"), "<p xmlns=\"u\">1</p>");
        ASSERT_TRUE(store.put("b.txt", {{"{u}q", "<q/>"}}));
    }
    EXPECT_EQ(WebdavProperties(file).get("a.txt").size(), 1);
    EXPECT_EQ(WebdavProperties(file).get("b.txt").size(), 1);

    // A crash in the middle of an append leaves a line cut short: it is dropped, the rest kept.
    QFile append(file);
    ASSERT_TRUE(append.open(QIODevice::Append));
    append.write(R"({"op":"put","path":"c.txt","properties":{"{u}r":"<r)");
    append.close();
    {
        sharetest::CapturedLog log;
        WebdavProperties store(file);
        EXPECT_TRUE(store.get("c.txt").isEmpty());
        EXPECT_EQ(store.get("b.txt").size(), 1);
        EXPECT_EQ(log.count("refused"), 0);
        ASSERT_TRUE(store.put("d.txt", {{"{u}s", "<s/>"}}));
    }
    EXPECT_EQ(WebdavProperties(file).get("d.txt").size(), 1);
    EXPECT_FALSE(QFile::exists(file + ".corrupt"));
}

TEST(WebdavProperties, AStoreTooDeepMalformedOrPastItsBoundsIsSetAside)
{
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QByteArray good = R"({"a.txt":{"{u}p":"<p/>"}})";
    struct Case {
        const char *name;
        QByteArray text;
        qint64 resourceBytes = WebdavProperties::kResourceBytes;
        qint64 storeBytes = WebdavProperties::kStoreBytes;
    } cases[] = {
        {"deep store", R"({"a.txt":)" + deep + "}\n"},
        {"deep change", good + "\n" + R"({"op":"put","path":"b","properties":)" + deep + "}\n" + good + "\n"},
        {"not an object", "[1,2,3]\n"},
        {"wrong shape", R"({"a.txt":{"{u}p":7}})" "\n"},
        {"malformed change", good + "\n{\"op\":\"rename\"}\n" + R"({"op":"remove","path":"a.txt"})" "\n"},
        {"resource one past its bound", R"({"a.txt":{"{u}p":")" + QByteArray(WebdavProperties::kResourceBytes - 4 + 1, 'x') + "\"}}\n"},
        // Resources of 2 + 100 bytes each, within their own bound of 100, pass the store's 300.
        {"store past its bound", R"({"a.txt":{"{u}p":"<p/>"},"f1":{"{u}p":")" + QByteArray(96, 'x') + R"("},"f2":{"{u}p":")"
                                     + QByteArray(96, 'x') + R"("},"f3":{"{u}p":")" + QByteArray(96, 'x') + "\"}}\n",
         100, 300},
        {"file past its bound", good + "\n" + QByteArray(3 << 20, ' ') + "\n", 100, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = storeIn(QString::fromLatin1(c.name).replace(' ', '-'));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(sharetest::writeFile(file, c.text));
        sharetest::CapturedLog log;
        WebdavProperties store(file, c.resourceBytes, c.storeBytes);
        EXPECT_TRUE(store.get("a.txt").isEmpty());
        EXPECT_EQ(log.count("refused"), 1);
        // The refused file is kept as it was, and the store goes on from empty.
        EXPECT_EQ(sharetest::readFile(file + ".corrupt"), c.text);
        EXPECT_TRUE(store.put("new.txt", {{"{u}n", "<n/>"}}));
        EXPECT_EQ(WebdavProperties(file).get("new.txt").size(), 1);
    }

    // A resource exactly at its bound reads back.
    const QString full = storeIn("full");
    ASSERT_TRUE(sharetest::writeFile(full, R"({"a.txt":{"{u}p":")" + QByteArray(WebdavProperties::kResourceBytes - 4, 'x') + "\"}}\n"));
    EXPECT_EQ(WebdavProperties(full).get("a.txt").value("{u}p").size(), WebdavProperties::kResourceBytes - 4);
}
