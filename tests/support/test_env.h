#pragma once
// Helpers every test program shares. main() has already given the process a
// private HOME, XDG folders and system root under testRoot().
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <optional>

namespace testenv {

// The temporary folder that holds this process's HOME, XDG folders and system root.
QString testRoot();

// The build's program folder, where every test program and Quorvix live.
inline QString binDir() { return QCoreApplication::applicationDirPath(); }
// The source tree, as CMake recorded it beside the programs (read at run time, so
// no compile depends on where the tree is).
QString sourceDir();

// Runs the event loop until pred() holds or timeoutMs passes; answers pred().
inline bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs what is already posted to the event loop and what that posts in turn, a few
// rounds deep: queued signals and calls, layout requests, window events, zero timers.
// Deferred deletes stay pending, as under spin(), so a closed dialog's widgets can
// still be asked about. Enough for a step whose effect comes through the event loop
// without a timer; anything slower wants waitUntil on its outcome.
inline void drainEvents(int rounds = 4)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Runs the event loop for ms milliseconds. Only where the time itself is under test,
// or as a bounded quiet window in which nothing more may arrive; say which beside it.
inline void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Waits for a coroutine, running the event loop, and returns its value or
// rethrows its exception. (QCoro 0.8's waitFor never returns when the task throws.)
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 30000)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    auto runner = [](QCoro::Task<T> t, std::optional<T> &v, std::exception_ptr &e, bool &d) -> QCoro::Task<> {
        try {
            v.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    auto running = runner(std::move(task), value, error, done);
    if (!waitUntil([&] { return done; }, timeoutMs))
        throw std::runtime_error("testenv::await timed out");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(QCoro::Task<> task, int timeoutMs = 30000)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = [](QCoro::Task<> t, std::exception_ptr &e, bool &d) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    };
    auto running = runner(std::move(task), error, done);
    if (!waitUntil([&] { return done; }, timeoutMs))
        throw std::runtime_error("testenv::await timed out");
    if (error)
        std::rethrow_exception(error);
}

} // namespace testenv
