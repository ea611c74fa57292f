#include "engine/whole_file.h"
#include "support/file_size_limit.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(WholeFile, AWriteThatCannotFinishLeavesTheOldFileAndSaysWhy)
{
    const QString folder = testenv::testRoot() + QStringLiteral("/whole_file");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/store.json");
    ASSERT_EQ(engine::writeWholeFile(path, "{\"old\": true}", QFileDevice::ReadOwner | QFileDevice::WriteOwner), QString());
    EXPECT_EQ(readAll(path), QByteArray("{\"old\": true}"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    // Larger than the buffer QSaveFile keeps, and smaller: both fail, one at the
    // write, the other only at the flush.
    for (const qsizetype size : {qsizetype(100), qsizetype(1 << 20)}) {
        QString error;
        {
            testenv::FileSizeLimit limit(16);
            ASSERT_TRUE(limit.ok());
            error = engine::writeWholeFile(path, QByteArray(size, 'x'));
        }
        EXPECT_FALSE(error.isEmpty()) << size;
        EXPECT_EQ(readAll(path), QByteArray("{\"old\": true}")) << size;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("store.json")}) << size;
    }
    EXPECT_FALSE(engine::writeWholeFile(folder + QStringLiteral("/missing/x.json"), "x").isEmpty());
    QDir(folder).removeRecursively();
}

} // namespace
