#pragma once
// Shared by the catalogue tests: a clean data folder and preference store per test.
#include "utils/appsetting.h"
#include "utils/common_util.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QFileInfo>

#include <optional>
#include <string>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace catalogue_test {

// QCoro::waitFor never returns when the task raises: catch inside a coroutine instead.
template <typename T>
QCoro::Task<std::optional<std::string>> errorOfTask(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        co_return std::string(e.what());
    }
    co_return std::nullopt;
}

template <typename T>
std::optional<std::string> errorOf(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(errorOfTask(std::move(task)));
}

inline QString dataFile(const QString &name) { return CommonUtil::getMydataDirectory() + "/data/" + name; }

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

inline void clearFolder(const QString &folder)
{
    QDir(folder).removeRecursively();
}

} // namespace catalogue_test
