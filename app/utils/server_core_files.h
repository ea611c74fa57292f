#pragma once
// File writing shared by the helper configuration writers.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace CoreFiles {

// Replaces the file atomically (temporary file in the same folder, flushed, renamed)
// with the given mode; raises std::runtime_error with the reason on failure.
void writeAtomic(const QString &path, const QByteArray &data, unsigned mode = 0600);

// writeAtomic to path; when that fails, to fallbackPath (its failure is raised). Answers the path written.
QString writeWithFallback(const QString &path, const QString &fallbackPath, const QByteArray &data);

// The host's SM4 text form of plainText, or a null text when the cipher did not answer with one.
QCoro::Task<QString> encipher(QString plainText, QString password);

// Unpacks a ZIP archive under destDir in archive order; an entry whose name would
// land outside destDir is skipped with one printed line. Raises std::runtime_error.
void unzipInto(const QByteArray &archive, const QString &destDir);

namespace detail {

template <typename Kept>
struct AsideOutcome {
    std::optional<Kept> value;
    std::string error;
};

template <typename Result>
QCoro::Task<Result> awaitAside(QFuture<AsideOutcome<std::conditional_t<std::is_void_v<Result>, bool, Result>>> running)
{
    auto outcome = co_await running;
    if (!outcome.value)
        throw std::runtime_error(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace detail

// Runs work on a worker thread and resumes on the caller's once it is done, so
// that a start's unpacking and flushed writes never hold the UI thread. What
// work raises is raised here, as std::runtime_error with its text.
// Not itself a coroutine: g++ 12 lets a lambda in a coroutine capture the
// caller's argument instead of the coroutine's copy of it.
template <typename Work>
auto aside(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    using Outcome = detail::AsideOutcome<std::conditional_t<std::is_void_v<Result>, bool, Result>>;
    QFuture<Outcome> running = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                outcome.value = true;
            } else {
                outcome.value = work();
            }
        } catch (const std::exception &e) {
            outcome.error = e.what();
        }
        return outcome;
    });
    return detail::awaitAside<Result>(std::move(running));
}

// The data folder, without a trailing separator.
QString dataDir();
// The advanced rules file "data/advanced_rules.txt" in the data folder.
QString advancedRulesPath();
// That file's trimmed text (path), or the empty text when it is absent or unreadable. Blocks on
// the file: call it on a worker.
QString readAdvancedRules(const QString &path);

} // namespace CoreFiles
