#pragma once
// The UI thread's longest stall: the longest time its event loop does not come
// round while an action runs, as the user would feel it.
#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace bench {

// Runs an event loop, as the app's own, until done() or the time-out: processEvents
// alone never deletes what deleteLater left, so replaced widgets would pile up.
inline void runLoopUntil(const std::function<bool()> &done, int timeoutMs, const std::function<void()> &eachTurn = {})
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        if (eachTurn)
            eachTurn();
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    turn.start();
    while (!done() && !deadline.hasExpired()) {
        loop.exec();
    }
}

inline qint64 monotonicNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// This thread's processor time: unlike the clock on the wall, it does not run on
// while other processes of a busy machine have the processor.
inline qint64 threadCpuNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What each longestStallMs since the last reportStalls saw of the UI thread's own
// work: in its longest-working gap (the stall an idle machine would show), and in
// its longest gap on the wall clock (how much of that stall was the thread's own).
struct BusyRecord {
    std::vector<double> longestBusy;
    std::vector<std::pair<double, double>> stallAndBusy;
};
inline BusyRecord &busyRecord()
{
    static BusyRecord record;
    return record;
}

// The longest gap between two turns of the event loop from start() until done().
// start() runs in the first turn, so what was pending before it is not counted.
inline double longestStallMs(const std::function<void()> &start, const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worst = 0;
    qint64 lastCpu = 0;
    qint64 worstCpu = 0;
    qint64 cpuInWorst = 0;
    qint64 worstFrom = 0;
    qint64 busiestFrom = 0;
    qint64 busiestTo = 0;
    // The turn after start() is always measured: start() itself may be the stall.
    int turns = 0;
    runLoopUntil([&] { return turns >= 2 && done(); }, timeoutMs, [&] {
        ++turns;
        if (last < 0) {
            clock.start();
            last = 0;
            lastCpu = threadCpuNs();
            start();
            return;
        }
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - last > worst) {
            worst = now - last;
            cpuInWorst = cpu - lastCpu;
            worstFrom = last;
        }
        if (cpu - lastCpu > worstCpu) {
            worstCpu = cpu - lastCpu;
            busiestFrom = last;
            busiestTo = now;
        }
        last = now;
        lastCpu = cpu;
    });
    // For a profiler's samples (perf record -k CLOCK_MONOTONIC): where the longest stall was.
    if (qEnvironmentVariableIsSet("BENCH_STALL_WHERE")) {
        const double began = (monotonicNs() - clock.nsecsElapsed() + worstFrom) / 1e9;
        std::fprintf(stderr, "longest stall: %.6f to %.6f s monotonic\n", began, began + worst / 1e9);
        const double origin = (monotonicNs() - clock.nsecsElapsed()) / 1e9;
        std::fprintf(stderr, "busiest gap: %.6f to %.6f s monotonic\n", origin + busiestFrom / 1e9, origin + busiestTo / 1e9);
    }
    busyRecord().longestBusy.push_back(worstCpu / 1e6);
    busyRecord().stallAndBusy.emplace_back(worst / 1e6, cpuInWorst / 1e6);
    return worst / 1e6;
}

inline void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    runLoopUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// done() has held for settleMs: the frames after an action count too.
inline std::function<bool()> settledAfter(std::function<bool()> done, int settleMs)
{
    auto since = std::make_shared<QElapsedTimer>();
    return [done = std::move(done), since, settleMs] {
        if (!done()) {
            since->invalidate();
            return false;
        }
        if (!since->isValid())
            since->start();
        return since->elapsed() >= settleMs;
    };
}

inline void reportStalls(benchmark::State &state, std::vector<double> stalls)
{
    BusyRecord record;
    std::swap(record, busyRecord());
    if (!record.longestBusy.empty())
        state.counters["longest_busy_ms"] = *std::max_element(record.longestBusy.begin(), record.longestBusy.end());
    // The thread's own time in the longest stall of all: the two apart tell a busy machine from our work.
    if (!record.stallAndBusy.empty())
        state.counters["stall_busy_ms"] = std::max_element(record.stallAndBusy.begin(), record.stallAndBusy.end())->second;
    if (stalls.empty())
        return;
    std::sort(stalls.begin(), stalls.end());
    state.counters["longest_stall_ms"] = stalls.back();
    state.counters["median_stall_ms"] = stalls[stalls.size() / 2];
}

} // namespace bench
