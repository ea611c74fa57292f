#include "engine/preferences.h"
#include "support/store_writes.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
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

// Whatever was written and removed, in whatever order, the file is what the
// whole document's own dump would be: same order, same layout, same escapes.
TEST_F(PreferencesTest, TheFileIsTheOrderedDocumentsDumpAfterEveryKindOfChange)
{
    writeFile(R"({"z": 1, "nested": {"b": [1, {"c": null}], "a": "x"}, "dup": 1, "empty": {}, "list": [], "dup": "last",
                  "u": "\u00fc \"quoted\" \\ \n tab\t"})");
    auto &prefs = Preferences::instance();
    Preferences::Json expected = Preferences::Json::parse(readFile().toStdString());
    // A key named twice keeps its first place and its last value, as the parser's document does.
    EXPECT_EQ(prefs.keys(), (QStringList{"z", "nested", "dup", "empty", "list", "u"}));
    EXPECT_EQ(*prefs.value("dup"), Preferences::Json("last"));
    ASSERT_TRUE(prefs.setString("z", "now text"));
    expected["z"] = "now text";
    ASSERT_TRUE(prefs.remove("dup"));
    expected.erase("dup");
    ASSERT_TRUE(prefs.setValues({{"dup", Preferences::Json(2.5)}, {"new", Preferences::Json(true)}, {"dup", Preferences::Json(3.5)}}));
    expected["dup"] = 3.5;
    expected["new"] = true;
    EXPECT_EQ(readFile().toStdString(), expected.dump(2) + "\n");
    prefs.setFilePath(path);
    EXPECT_EQ(prefs.keys(), (QStringList{"z", "nested", "empty", "list", "u", "dup", "new"}));
    EXPECT_EQ(*prefs.value("nested"), expected["nested"]);

    // Many removals: the store stays in order once the removed members are dropped from its list.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(prefs.setInt(QStringLiteral("n%1").arg(i), i));
    for (int i = 0; i < 300; i += 2)
        ASSERT_TRUE(prefs.remove(QStringLiteral("n%1").arg(i)));
    ASSERT_TRUE(prefs.setInt("n0", 7));
    for (int i = 0; i < 300; ++i)
        if (i % 2)
            expected[QStringLiteral("n%1").arg(i).toStdString()] = i;
    expected["n0"] = 7;
    EXPECT_EQ(readFile().toStdString(), expected.dump(2) + "\n");
    EXPECT_EQ(*prefs.value("n299"), Preferences::Json(299));
    EXPECT_FALSE(prefs.value("n298"));
    ASSERT_TRUE(prefs.clear());
    EXPECT_EQ(readFile(), QByteArray("{}\n"));
}

// A store of 200,000 keys loads, answers and takes single writes and a batch of
// its size in about linear time: a search along the members for each key (the
// file's load, each write, the batch's comparison) takes minutes at this size.
TEST_F(PreferencesTest, AStoreOfTwoHundredThousandKeysIsReadAndWrittenInLinearTime)
{
    constexpr int kKeys = 200000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"";
    writeFile(QByteArray::fromStdString(text + "}"));
    auto &prefs = Preferences::instance();
    QElapsedTimer clock;
    clock.start();
    prefs.reload();
    ASSERT_EQ(prefs.keys().size(), kKeys);
    for (int i = 0; i < kKeys; i += 97)
        ASSERT_EQ(*prefs.value(QStringLiteral("k%1").arg(i)), Preferences::Json("v" + std::to_string(i)));
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(prefs.setString(QStringLiteral("k%1").arg(kKeys - 1 - i * 1000), QStringLiteral("changed")));
    QList<QPair<QString, QString>> batch;
    for (int i = 0; i < kKeys; ++i)
        batch.append({QStringLiteral("k%1").arg(i), i % 3 ? QStringLiteral("v%1").arg(i) : QStringLiteral("w")});
    testenv::StoreWrites writes;
    ASSERT_TRUE(prefs.setStrings(batch));
    ASSERT_TRUE(prefs.setStrings(batch));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(writes.take(), 1) << "the same batch again writes nothing";
    EXPECT_EQ(*prefs.value("k3"), Preferences::Json("w"));
    EXPECT_EQ(*prefs.value(QStringLiteral("k%1").arg(kKeys - 1)), Preferences::Json("v199999"));
    prefs.setFilePath(path);
    EXPECT_EQ(prefs.keys().first(), QStringLiteral("k0"));
    EXPECT_EQ(prefs.keys().last(), QStringLiteral("k199999"));
}

// A write whose save fails leaves every member as it was, added ones gone.
TEST_F(PreferencesTest, ABatchThatCannotBeSavedChangesNothing)
{
    auto &prefs = Preferences::instance();
    ASSERT_TRUE(prefs.setString("a", "x"));
    ASSERT_TRUE(prefs.setInt("b", 1));
    const QByteArray before = readFile();
    // A folder where the file should be: nothing can be put in its place, whoever runs the test.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    QList<QPair<QString, QString>> batch{{"a", "y"}};
    for (int i = 0; i < int(Preferences::kSliceSize) * 2 + 5; ++i)
        batch.append({QStringLiteral("new%1").arg(i), QStringLiteral("z")});
    EXPECT_FALSE(prefs.setStrings(batch));
    EXPECT_FALSE(prefs.remove("b"));
    ASSERT_TRUE(QDir().rmdir(path));
    writeFile(before);
    EXPECT_EQ(prefs.keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(*prefs.value("a"), Preferences::Json("x"));
    EXPECT_FALSE(prefs.value("new0"));
    EXPECT_EQ(readFile(), before);
    ASSERT_TRUE(prefs.setString("c", "ok"));
    EXPECT_EQ(prefs.keys(), (QStringList{"a", "b", "c"}));
}
