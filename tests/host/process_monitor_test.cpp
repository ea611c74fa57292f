// Supervision of real children: exit watch, restart delays, stops, reaping.
#include "host/helper_control/process_monitor.h"
#include "tests/host/host_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

namespace {

ProcessMonitor &monitor() { return ProcessMonitor::sharedInstance(); }

// A shell script child that appends "<pid> <args>" to a file at each start.
QString script(const QString &name, const QString &body)
{
    const QString path = testenv::testRoot() + "/" + name;
    hosttest::writeFile(path, ("#!/bin/sh\necho \"$$ $*\" >> \"" + path + ".starts\"\n" + body + "\n").toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QStringList starts(const QString &scriptPath)
{
    return hosttest::readFile(scriptPath + ".starts").split('\n', Qt::SkipEmptyParts);
}

pid_t pidOf(const QString &key)
{
    const auto info = monitor().getProcessInfo(key);
    return info ? info->pid : -1;
}

// Voluntary context switches of this process's threads of that name: each
// wake-up of a sleeping thread is one.
qint64 wakeupsOf(const QString &threadName)
{
    qint64 total = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (hosttest::readFile("/proc/self/task/" + task + "/comm").trimmed() != threadName)
            continue;
        for (const QString &line : hosttest::readFile("/proc/self/task/" + task + "/status").split('\n'))
            if (line.startsWith(QLatin1String("voluntary_ctxt_switches:")))
                total += line.mid(24).trimmed().toLongLong();
    }
    return total;
}

} // namespace

// A watched child that runs on: the supervisor's threads sleep until something ends.
TEST(ProcessMonitor, SupervisionSleepsWhileItsChildrenRun)
{
    const QString path = script("long", "exec sleep 30");
    ASSERT_TRUE(monitor().startProcess("long", path, {}, true));
    ASSERT_TRUE(testenv::waitUntil([&] { return starts(path).size() == 1; }));
    const qint64 before = wakeupsOf(QStringLiteral(".processmonitor")) + wakeupsOf(QStringLiteral("childexitwatch"));
    // Half a second of a child of our own, which the supervisor does not watch.
    QProcess other;
    other.start("/bin/sh", {"-c", "sleep 0.5"});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(other.waitForFinished(10000));
    const qint64 after = wakeupsOf(QStringLiteral(".processmonitor")) + wakeupsOf(QStringLiteral("childexitwatch"));
    EXPECT_LE(after - before, 2) << "the supervisor woke " << after - before << " times";
    // And it still sees the end at once.
    const pid_t pid = pidOf("long");
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 3000));
    EXPECT_TRUE(monitor().stopProcess("long"));
}

TEST(ProcessMonitor, RejectsBadArgumentsWithItsErrorCodes)
{
    ProcessMonitorError error;
    EXPECT_FALSE(monitor().startProcess("", "/bin/true", {}, false, &error));
    EXPECT_EQ(error.code, 1001);
    EXPECT_EQ(error.description, "Invalid processKey or executablePath");
    EXPECT_FALSE(monitor().startProcess("k", "/no/such/tool", {}, false, &error));
    EXPECT_EQ(error.code, 1002);
    EXPECT_EQ(error.description, "Executable not found: /no/such/tool");
    EXPECT_FALSE(monitor().getProcessInfo("k"));
    EXPECT_FALSE(monitor().stopProcess("k"));
    EXPECT_FALSE(monitor().markProcessExiting("k"));
}

TEST(ProcessMonitor, StartTokenOnlyWithFourOrMoreArguments)
{
    const QString path = script("args", "exec sleep 30");
    ASSERT_TRUE(monitor().startProcess("three", path, {"service", "0", "mac"}, false));
    ASSERT_TRUE(monitor().startProcess("four", path, {"service", "0", "mac", "7"}, false));
    ASSERT_TRUE(testenv::waitUntil([&] { return starts(path).size() == 2; }));
    QStringList lines = starts(path);
    std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) { return a.section(' ', 1).size() < b.section(' ', 1).size(); });
    EXPECT_EQ(lines[0].section(' ', 1), "service 0 mac");
    const QStringList four = lines[1].section(' ', 1).split(' ');
    ASSERT_EQ(four.size(), 5);
    EXPECT_EQ(four.mid(0, 4), (QStringList{"service", "0", "mac", "7"}));
    EXPECT_TRUE(four[4].startsWith("0x"));
    EXPECT_EQ(monitor().getProcessInfo("four")->arguments, (QStringList{"service", "0", "mac", "7"}));
    monitor().stopAllProcesses();
}

TEST(ProcessMonitor, NormalExitIsNeverRestartedAndIsReaped)
{
    const QString path = script("ok", "exit 0");
    ASSERT_TRUE(monitor().startProcess("ok", path, {}, true));
    const pid_t pid = pidOf("ok");
    ASSERT_TRUE(testenv::waitUntil([&] { return !monitor().getProcessInfo("ok"); }));
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 1000));
    testenv::spin(2500);
    EXPECT_EQ(starts(path).size(), 1);
}

TEST(ProcessMonitor, CrashIsRestartedAfterTwoSecondsWhenShortLived)
{
    const QString path = script("crash", "exec sleep 30");
    ASSERT_TRUE(monitor().startProcess("crash", path, {"a", "b"}, true));
    const pid_t first = pidOf("crash");
    testenv::spin(300);
    QElapsedTimer timer;
    timer.start();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(testenv::waitUntil([&] { return pidOf("crash") != first && pidOf("crash") > 0; }, 5000));
    const qint64 delay = timer.elapsed();
    EXPECT_GE(delay, 1900);
    EXPECT_LE(delay, 2600);
    EXPECT_TRUE(hosttest::processGone(first));
    const auto info = monitor().getProcessInfo("crash");
    EXPECT_EQ(info->restartCount, 1);
    EXPECT_EQ(info->arguments, (QStringList{"a", "b"}));
    EXPECT_TRUE(monitor().isProcessRunning("crash"));

    // A second crash counts on.
    ::kill(info->pid, SIGKILL);
    ASSERT_TRUE(testenv::waitUntil([&] { return monitor().getProcessInfo("crash") && monitor().getProcessInfo("crash")->restartCount == 2 && monitor().isProcessRunning("crash"); }, 5000));
    monitor().stopProcess("crash");
}

TEST(ProcessMonitor, CrashAfterFiveSecondsIsRestartedAfterHalfASecond)
{
    const QString path = script("late", "exec sleep 30");
    ASSERT_TRUE(monitor().startProcess("late", path, {}, true));
    const pid_t first = pidOf("late");
    testenv::spin(5200);
    QElapsedTimer timer;
    timer.start();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(testenv::waitUntil([&] { return pidOf("late") != first && pidOf("late") > 0; }, 5000));
    // Below the short-lived child's two seconds: the half-second delay was the
    // one chosen (how soon after it the restart runs is the machine's load).
    EXPECT_GE(timer.elapsed(), 450);
    EXPECT_LT(timer.elapsed(), 1900);
    monitor().stopProcess("late");
}

TEST(ProcessMonitor, StopOrExitMarkDuringTheRestartDelayCancelsTheRestart)
{
    for (const bool useStop : {true, false}) {
        const QString key = useStop ? "stopped" : "marked";
        const QString path = script(key, "exec sleep 30");
        ASSERT_TRUE(monitor().startProcess(key, path, {}, true));
        ASSERT_TRUE(testenv::waitUntil([&] { return starts(path).size() == 1; }));
        ::kill(pidOf(key), SIGKILL);
        testenv::spin(500); // inside the 2 s delay
        if (useStop)
            EXPECT_TRUE(monitor().stopProcess(key));
        else
            EXPECT_TRUE(monitor().markProcessExiting(key));
        testenv::spin(2500);
        EXPECT_EQ(starts(path).size(), 1) << key.toStdString();
        EXPECT_FALSE(monitor().isProcessRunning(key));
    }
}

TEST(ProcessMonitor, StopSendsSigtermThenSigkillAndReaps)
{
    const QString path = script("stubborn", "trap '' TERM\nwhile :; do sleep 0.05; done");
    ASSERT_TRUE(monitor().startProcess("stubborn", path, {}, true));
    const pid_t pid = pidOf("stubborn");
    testenv::spin(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(monitor().stopProcess("stubborn"));
    EXPECT_LT(timer.elapsed(), 100); // answers at once
    EXPECT_TRUE(monitor().isProcessExiting("stubborn"));
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 3000));
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_TRUE(testenv::waitUntil([&] { return !monitor().getProcessInfo("stubborn"); }, 1000));
    testenv::spin(2500);
    EXPECT_EQ(starts(path).size(), 1);
}

TEST(ProcessMonitor, ChildMarkedExitingIsReapedAndNoLongerAlive)
{
    const QString path = script("self", "sleep 0.4");
    ASSERT_TRUE(monitor().startProcess("self", path, {}, true));
    const pid_t pid = pidOf("self");
    EXPECT_TRUE(monitor().markProcessExiting("self"));
    // No watch is left, yet the child must not linger as a zombie.
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 3000));
    EXPECT_FALSE(monitor().isProcessRunning("self"));
    EXPECT_TRUE(monitor().getProcessInfo("self")); // kept until a start replaces it
    // The next start does not wait for the ended predecessor.
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(monitor().startProcess("self", path, {}, false));
    EXPECT_LT(timer.elapsed(), 500);
    EXPECT_NE(pidOf("self"), pid);
    const pid_t unwatched = pidOf("self");
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(unwatched); }, 3000));
    EXPECT_TRUE(monitor().stopProcess("self")); // record of an ended child: removed, true
    EXPECT_FALSE(monitor().getProcessInfo("self"));
}

TEST(ProcessMonitor, LeavesOtherChildrenOfTheProcessAlone)
{
    const QString path = script("busy", "exit 3");
    ASSERT_TRUE(monitor().startProcess("busy", path, {}, false));
    QProcess other;
    other.start("/bin/sh", {"-c", "sleep 0.3; exit 7"});
    ASSERT_TRUE(other.waitForStarted());
    ASSERT_TRUE(other.waitForFinished(5000));
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 7);
}

TEST(ProcessMonitor, ChildOutputIsLoggedInBoundedChunks)
{
    static std::atomic<int> longest{0};
    static std::atomic<int> lines{0};
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
        const bool helperLine = QLatin1String(ctx.category) == QLatin1String("quorvix.host.helper");
        if (helperLine && msg.startsWith("noisy stdout: ")) {
            longest = std::max<int>(longest, int(msg.size()));
            ++lines;
        }
        if (previous && !(helperLine && msg.startsWith("noisy")))
            previous(type, ctx, msg);
    });
    // 300 000 bytes without a line break, then one short line.
    const QString path = script("noisy", "head -c 300000 /dev/zero | tr '\\0' x\necho\necho done");
    ASSERT_TRUE(monitor().startProcess("noisy", path, {}, false));
    EXPECT_TRUE(testenv::waitUntil([&] { return lines.load() >= 75; }, 5000));
    qInstallMessageHandler(previous);
    EXPECT_LE(longest.load(), 4096 + 23);
}

TEST(ProcessMonitor, StartWaitsUpToTenSecondsForAnExitingPredecessor)
{
    const QString path = script("slow", "while :; do sleep 0.1; done");
    ASSERT_TRUE(monitor().startProcess("slow", path, {}, true));
    const pid_t pid = pidOf("slow");
    ASSERT_TRUE(monitor().markProcessExiting("slow"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(monitor().startProcess("slow", path, {}, true)); // still alive after the wait: no launch
    EXPECT_GE(timer.elapsed(), 9500);
    EXPECT_LE(timer.elapsed(), 12000);
    EXPECT_EQ(pidOf("slow"), pid);
    EXPECT_EQ(starts(path).size(), 1);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 2000));
}
