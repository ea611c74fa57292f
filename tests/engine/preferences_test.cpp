#include "engine/preferences.h"
#include "support/store_writes.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using engine::Preferences;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = testenv::testRoot() + "/prefs/" + QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/preferences.json";
        Preferences::instance().setFilePath(path);
    }
    void writeFile(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile()
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString path;
};

mode_t modeOf(const QString &p)
{
    struct stat st {};
    ::stat(p.toLocal8Bit().constData(), &st);
    return st.st_mode & 0777;
}

ino_t inodeOf(const QString &p)
{
    struct stat st {};
    ::stat(p.toLocal8Bit().constData(), &st);
    return st.st_ino;
}

} // namespace

TEST_F(PreferencesTest, WritesEachKindAsItsJsonFormPrivately)
{
    auto &prefs = Preferences::instance();
    ASSERT_TRUE(prefs.setString("name", "Ünï"));
    ASSERT_TRUE(prefs.setInt("port", 2026));
    ASSERT_TRUE(prefs.setBool("flag", true));
    ASSERT_TRUE(prefs.setDouble("ratio", 2.0));
    EXPECT_EQ(readFile(), QByteArray("{\n  \"name\": \"Ünï\",\n  \"port\": 2026,\n  \"flag\": true,\n  \"ratio\": 2.0\n}\n"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).path()), 0700u);

    prefs.setFilePath(path); // forces a reload from disk
    EXPECT_TRUE(prefs.value("ratio")->is_number_float());
    EXPECT_TRUE(prefs.value("port")->is_number_integer());
    EXPECT_EQ(prefs.keys(), (QStringList{"name", "port", "flag", "ratio"}));

    ASSERT_TRUE(prefs.setString("port", "3000")); // another kind replaces the value
    EXPECT_TRUE(prefs.value("port")->is_string());
    ASSERT_TRUE(prefs.remove("port"));
    EXPECT_FALSE(prefs.contains("port"));
}

TEST_F(PreferencesTest, ReadsAFileWrittenByAnotherProgram)
{
    writeFile(R"({"httpPort": "3000", "usePac": false, "gbtoeur": 1.5e0, "extra": [1, 2]})");
    auto &prefs = Preferences::instance();
    EXPECT_EQ(prefs.keys().size(), 4);
    EXPECT_EQ(prefs.value("httpPort")->get<std::string>(), "3000");
    EXPECT_TRUE(prefs.value("gbtoeur")->is_number_float());
    EXPECT_TRUE(prefs.value("extra")->is_array());
}

TEST_F(PreferencesTest, UnreadableFileIsReportedAndNeverOverwrittenByAWrite)
{
    // Nested past the limit, a file another program wrote is as unreadable as malformed text.
    const QByteArray deep = "{\"a\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    const QByteArray onePast = "{\"a\": " + QByteArray(128, '[') + QByteArray(128, ']') + "}";
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("[1, 2]"), QByteArray("{\"a\": "), deep, onePast}) {
        writeFile(bad);
        auto &prefs = Preferences::instance();
        EXPECT_THROW(prefs.reload(), engine::PreferencesError) << bad.left(40).constData();
        EXPECT_THROW(prefs.keys(), engine::PreferencesError);
        EXPECT_FALSE(prefs.setString("k", "v"));
        EXPECT_EQ(readFile(), bad);
        ASSERT_TRUE(prefs.clear());
        EXPECT_TRUE(prefs.keys().isEmpty());
        EXPECT_TRUE(prefs.setString("k", "v"));
    }
}

TEST_F(PreferencesTest, MissingFileIsAnEmptyStore)
{
    auto &prefs = Preferences::instance();
    EXPECT_NO_THROW(prefs.reload());
    EXPECT_TRUE(prefs.keys().isEmpty());
    EXPECT_FALSE(prefs.value("anything").has_value());
    EXPECT_FALSE(QFile::exists(path));
}

// Each save replaces the file, so an unchanged inode means nothing was written.
TEST_F(PreferencesTest, ABatchOfIntegersIsSavedTogetherAndAnUnchangedBatchNotAtAll)
{
    auto &prefs = Preferences::instance();
    ASSERT_TRUE(prefs.setString("a", "x"));
    ASSERT_TRUE(prefs.setInts({{"ksrvms1", 12}, {"ksrvms2", 40}, {"ksrvms1", 13}}));
    EXPECT_EQ(readFile(), QByteArray("{\n  \"a\": \"x\",\n  \"ksrvms1\": 13,\n  \"ksrvms2\": 40\n}\n"));
    const ino_t inode = inodeOf(path);
    ASSERT_TRUE(prefs.setInts({{"ksrvms2", 40}, {"ksrvms1", 13}}));
    EXPECT_EQ(inodeOf(path), inode);
    ASSERT_TRUE(prefs.setInts({{"a", 7}})); // another kind replaces the value
    EXPECT_TRUE(prefs.value("a")->is_number_integer());
    EXPECT_NE(inodeOf(path), inode);

    writeFile("not json");
    EXPECT_THROW(prefs.reload(), engine::PreferencesError);
    EXPECT_FALSE(prefs.setInts({{"ksrvms1", 1}}));
    EXPECT_EQ(readFile(), QByteArray("not json"));
}

// A batch of values of every kind is one write of the file, in the format of
// single writes: each kind its JSON form, new keys in the order given.
TEST_F(PreferencesTest, ABatchOfMixedKindsIsOneWriteInTheStoresFormat)
{
    auto &prefs = Preferences::instance();
    testenv::StoreWrites writes;
    ASSERT_TRUE(writes.watching());
    ASSERT_TRUE(prefs.setString("a", "x"));
    EXPECT_EQ(writes.take(), 1);
    ASSERT_TRUE(prefs.setValues({{"httpPort", Preferences::Json(std::int64_t(3128))},
                                 {"usePac", Preferences::Json(false)},
                                 {"shareHost", Preferences::Json("192.168.1.20")},
                                 {"a", Preferences::Json(std::int64_t(7))},
                                 {"ratio", Preferences::Json(2.0)}}));
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(readFile(), QByteArray("{\n  \"a\": 7,\n  \"httpPort\": 3128,\n  \"usePac\": false,\n"
                                     "  \"shareHost\": \"192.168.1.20\",\n  \"ratio\": 2.0\n}\n"));
    // Nothing new: nothing written.
    ASSERT_TRUE(prefs.setValues({{"usePac", Preferences::Json(false)}, {"a", Preferences::Json(std::int64_t(7))}}));
    EXPECT_EQ(writes.take(), 0);
    // One at a time, the same values are as many writes.
    ASSERT_TRUE(prefs.setInt("httpPort", 1));
    ASSERT_TRUE(prefs.setBool("usePac", true));
    EXPECT_EQ(writes.take(), 2);

    writeFile("not json");
    writes.take();
    EXPECT_THROW(prefs.reload(), engine::PreferencesError);
    EXPECT_FALSE(prefs.setValues({{"a", Preferences::Json(true)}}));
    EXPECT_EQ(writes.take(), 0);
    EXPECT_EQ(readFile(), QByteArray("not json"));
}
