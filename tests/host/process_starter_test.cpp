// The helper tool control apart from the channel: lock-file test, pipe checks,
// port probes, the installed-tool check and the stand-in's own refusals.
#include "host/helper_control/process_monitor.h"
#include "host/helper_control/process_starter.h"
#include "tests/host/host_channel.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
ProcessStarter &starter() { return ProcessStarter::sharedInstance(); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

int holdLock(const QString &content)
{
    hosttest::writeFile(ProcessStarter::lockFilePath(), content.toUtf8());
    const int fd = ::open(native(ProcessStarter::lockFilePath()).constData(), O_RDONLY);
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}
} // namespace

TEST(ProcessStarter, PathsLieUnderTheSystemRoot)
{
    const QString root = testenv::testRoot() + "/system";
    EXPECT_EQ(ProcessStarter::toolPath(), root + "/Library/Application Support/Morvane/kestro");
    EXPECT_EQ(ProcessStarter::lockFilePath(), root + "/tmp/kestro_service.lock");
    EXPECT_EQ(ProcessStarter::pipePath(), root + "/tmp/kestro_ipc_pipe");
    EXPECT_EQ(ProcessStarter::installScriptPath(), testenv::binDir() + QStringLiteral("/install_helper.sh"));
}

TEST(ProcessStarter, LockFileMeansRunningOnlyWhenLockedWithALivePid)
{
    EXPECT_FALSE(starter().isHelperProcessRunning()); // no file
    hosttest::writeFile(ProcessStarter::lockFilePath(), QByteArray::number(::getpid()));
    EXPECT_FALSE(starter().isHelperProcessRunning()); // not locked

    QProcess holder; // a live process of ours holds the lock
    holder.start("/bin/sh", {"-c", "exec flock -x \"$0\" sleep 30", ProcessStarter::lockFilePath()});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(testenv::waitUntil([&] {
        const int fd = ::open(native(ProcessStarter::lockFilePath()).constData(), O_RDONLY);
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!locked)
            ::flock(fd, LOCK_UN);
        ::close(fd);
        return locked;
    }));
    EXPECT_TRUE(starter().isHelperProcessRunning());
    EXPECT_EQ(starter().helperPid(), ::getpid());
    hosttest::writeFile(ProcessStarter::lockFilePath(), "999999999");
    EXPECT_FALSE(starter().isHelperProcessRunning()); // locked, but nobody has that pid
    hosttest::writeFile(ProcessStarter::lockFilePath(), "junk");
    EXPECT_FALSE(starter().isHelperProcessRunning());
    holder.kill();
    holder.waitForFinished();
}

// A look at the lock never takes it: a service taking the lock at that moment
// would find it held and give up its start.
TEST(ProcessStarter, LookingAtTheLockNeverHoldsItAgainstAService)
{
    hosttest::writeFile(ProcessStarter::lockFilePath(), QByteArray::number(::getpid()));
    std::atomic<bool> done{false};
    std::thread looker([&] {
        while (!done)
            starter().isHelperProcessRunning();
    });
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const int fd = ::open(native(ProcessStarter::lockFilePath()).constData(), O_RDONLY);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            ++refused;
        else
            ::flock(fd, LOCK_UN);
        ::close(fd);
    }
    done = true;
    looker.join();
    EXPECT_EQ(refused, 0) << "tries to take the lock that failed while the host looked at it";
}

TEST(ProcessStarter, LockAndPipeMustBeWhatTheyShouldBe)
{
    // A symbolic link in the lock file's place is not trusted.
    const QString target = testenv::testRoot() + "/elsewhere.lock";
    const int fd = holdLock(QString::number(::getpid()));
    QFile::rename(ProcessStarter::lockFilePath(), target);
    ASSERT_TRUE(QFile::link(target, ProcessStarter::lockFilePath()));
    EXPECT_FALSE(starter().isHelperProcessRunning());
    ::close(fd);

    // The pipe: a regular file or a link is never written; a FIFO without a reader fails to open.
    hosttest::writeFile(ProcessStarter::pipePath(), "");
    EXPECT_FALSE(starter()._sendIPCCommand("STOP_PROXY"));
    EXPECT_EQ(hosttest::readFile(ProcessStarter::pipePath()), QString());
    QFile::remove(ProcessStarter::pipePath());
    const QString fifo = testenv::testRoot() + "/fifo";
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, ProcessStarter::pipePath()));
    const int reader = ::open(native(fifo).constData(), O_RDONLY | O_NONBLOCK);
    EXPECT_FALSE(starter()._sendIPCCommand("STOP_PROXY"));
    QFile::remove(ProcessStarter::pipePath());
    ASSERT_EQ(::mkfifo(native(ProcessStarter::pipePath()).constData(), 0600), 0);
    EXPECT_FALSE(starter()._sendIPCCommand("STOP_PROXY")); // no reader
    const int pipeReader = ::open(native(ProcessStarter::pipePath()).constData(), O_RDONLY | O_NONBLOCK);
    EXPECT_TRUE(starter()._sendIPCCommand("STOP_PROXY"));
    char buf[32] = {};
    EXPECT_EQ(::read(pipeReader, buf, sizeof buf), 10); // exactly the command, no terminator
    EXPECT_STREQ(buf, "STOP_PROXY");
    EXPECT_FALSE(starter()._sendIPCCommand(""));
    ::close(reader);
    ::close(pipeReader);
}

TEST(ProcessStarter, PortProbes)
{
    EXPECT_FALSE(ProcessStarter::isPortInUse(0));
    EXPECT_FALSE(ProcessStarter::isPortInUse(65536));
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    EXPECT_TRUE(ProcessStarter::isPortInUse(server.serverPort()));
    const int port = server.serverPort();
    server.close();
    EXPECT_FALSE(ProcessStarter::isPortInUse(port));
}

TEST(ProcessStarter, InstalledToolMustBeThisBuildAndReportTheVersion)
{
    EXPECT_FALSE(starter().isSysconfVersionOK()); // missing
    // A program of this machine that answers something else.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ProcessStarter::toolPath()).absolutePath()));
    ASSERT_TRUE(QFile::copy("/bin/echo", ProcessStarter::toolPath()));
    EXPECT_FALSE(starter().isSysconfVersionOK());
    QFile::remove(ProcessStarter::toolPath());
    // The install script puts the stand-in in place.
    EXPECT_TRUE(starter().installHelperMust());
    EXPECT_TRUE(starter().isSysconfVersionOK());
    EXPECT_TRUE(starter().installHelper());
}

TEST(ProcessStarter, InstallScriptMustBeOursAndWritableByNobodyElse)
{
    const QString folder = testenv::testRoot() + "/install-check";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString script = folder + "/install_helper.sh";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    const QByteArray s = QFile::encodeName(script), f = QFile::encodeName(folder);
    ASSERT_EQ(::chmod(f.constData(), 0755), 0);
    ASSERT_EQ(::chmod(s.constData(), 0755), 0);
    QString why;
    EXPECT_TRUE(ProcessStarter::isInstallScriptSafe(script, &why)) << why.toStdString();
    const struct {
        mode_t folderMode, scriptMode;
    } unsafe[] = {{0755, 0775}, {0755, 0757}, {0775, 0755}, {0777, 0755}};
    for (const auto &c : unsafe) {
        ::chmod(f.constData(), c.folderMode);
        ::chmod(s.constData(), c.scriptMode);
        why.clear();
        EXPECT_FALSE(ProcessStarter::isInstallScriptSafe(script, &why)) << c.folderMode << " " << c.scriptMode;
        EXPECT_TRUE(why.contains("writable by group or others")) << why.toStdString();
    }
    ::chmod(f.constData(), 0755);
    ::chmod(s.constData(), 0755);
    if (::geteuid() == 0) {
        // A script of another user.
        ASSERT_EQ(::chown(s.constData(), 65534, 65534), 0);
        EXPECT_FALSE(ProcessStarter::isInstallScriptSafe(script, &why));
        EXPECT_TRUE(why.contains("another user")) << why.toStdString();
        ::chown(s.constData(), 0, 0);
    }
    EXPECT_FALSE(ProcessStarter::isInstallScriptSafe(folder + "/missing.sh", &why));
    QDir(folder).removeRecursively();
}

TEST(ProcessStarter, InstallRunsTheScriptItselfWithTheSystemRootAsArgument)
{
    const QString root = engine::systemRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(ProcessStarter::installCommandLine("/opt/q/install_helper.sh", false),
              QStringList({"pkexec", "/opt/q/install_helper.sh", root}));
    EXPECT_EQ(ProcessStarter::installCommandLine("/opt/q/install_helper.sh", true), QStringList({"/opt/q/install_helper.sh", root}));
}

TEST(KestroStandIn, RefusesAServiceLineWithoutAValidToken)
{
    ASSERT_TRUE(starter().installHelper());
    const auto run = [](const QStringList &args) {
        QProcess p;
        p.start(ProcessStarter::toolPath(), args);
        p.waitForFinished(5000);
        return p.exitCode();
    };
    EXPECT_EQ(run({"service", "0", "mac", "0"}), 64);                                   // too short for a token
    EXPECT_EQ(run({"service", "0", "mac", "0", "0x01,0x02"}), 77);                      // not a token
    const QString otherMachine = *ProcessMonitor::buildEncryptCode("other", "service");
    EXPECT_EQ(run({"service", "0", "mac", "0", otherMachine}), 77);                     // another machine id
    EXPECT_EQ(run({"on", "HTTP", "127.0.0.1"}), 2);
    EXPECT_EQ(run({"off", "HTTP", "127.0.0.1", "0"}), 0);
    EXPECT_EQ(hosttest::systemProxyLog(), "off HTTP 127.0.0.1 0\n");
    EXPECT_FALSE(QFile::exists(ProcessStarter::lockFilePath()));
}

TEST(KestroStandIn, WritesNoFileThroughALinkPlantedAtItsNames)
{
    ASSERT_TRUE(starter().installHelper());
    const QString log = engine::systemPath("/tmp/kestro_system_proxy.log");
    const QString state = engine::systemPath("/tmp/kestro_system_proxy.state");
    const QString victim = testenv::testRoot() + "/victim";
    const QString absent = testenv::testRoot() + "/absent";
    QFile::remove(log);
    QFile::remove(state);
    QFile::remove(absent);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).absolutePath()));
    ASSERT_TRUE(hosttest::writeFile(victim, "keep"));
    const auto run = [] {
        QProcess p;
        p.start(ProcessStarter::toolPath(), {"on", "HTTP", "127.0.0.1", "8080"});
        p.waitForFinished(5000);
        return p.exitCode();
    };
    // One name leads to a file that exists, the other to a name not yet made, each way round.
    for (const auto &[linked, other] : {std::pair{log, state}, std::pair{state, log}}) {
        for (const QString &target : {victim, absent}) {
            ASSERT_TRUE(QFile::link(target, linked));
            EXPECT_EQ(run(), 1) << linked.toStdString() << " -> " << target.toStdString();
            EXPECT_EQ(hosttest::readFile(victim), "keep");
            EXPECT_FALSE(QFile::exists(absent));
            QFile::remove(linked);
            QFile::remove(other);
        }
    }
    // Without links the same command is recorded.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(hosttest::systemProxyLog(), "on HTTP 127.0.0.1 8080\n");
    QFile::remove(log);
    QFile::remove(state);
    QFile::remove(victim);
}

// Where fs.protected_hardlinks is off anyone may give a file of the user a
// second name at one of the stand-in's fixed names: it writes through none.
TEST(KestroStandIn, WritesNoFileThroughASecondNameOfAnotherFile)
{
    ASSERT_TRUE(starter().installHelper());
    const QString victim = testenv::testRoot() + "/victim";
    const QString log = engine::systemPath("/tmp/kestro_system_proxy.log");
    const QString state = engine::systemPath("/tmp/kestro_system_proxy.state");
    const QString lock = ProcessStarter::lockFilePath();
    const QString pipe = ProcessStarter::pipePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).absolutePath()));
    const auto run = [](const QStringList &arguments) {
        QProcess p;
        p.start(ProcessStarter::toolPath(), arguments);
        if (!p.waitForFinished(5000)) {
            p.terminate();
            p.waitForFinished(5000);
            return -1;
        }
        return p.exitCode();
    };
    const QStringList command{"on", "HTTP", "127.0.0.1", "8080"};
    const QStringList service{"service", "0", "mac", "0", *ProcessMonitor::buildEncryptCode("mac", "service")};
    struct Case {
        QString name;
        QStringList arguments;
    };
    for (const Case &c : {Case{log, command}, Case{state, command}, Case{lock, service}}) {
        for (const QString &path : {log, state, lock, pipe})
            QFile::remove(path);
        ASSERT_TRUE(hosttest::writeFile(victim, "keep"));
        ASSERT_EQ(::link(native(victim).constData(), native(c.name).constData()), 0) << c.name.toStdString();
        EXPECT_NE(run(c.arguments), 0) << c.name.toStdString();
        EXPECT_EQ(hosttest::readFile(victim), "keep") << c.name.toStdString();
        QFile::remove(c.name);
    }
    // A FIFO of the user's with a second name at the pipe's is not the service's pipe: it makes its own.
    const QString fifo = testenv::testRoot() + "/their-fifo";
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(native(fifo).constData(), 0600), 0);
    ASSERT_EQ(::link(native(fifo).constData(), native(pipe).constData()), 0);
    QProcess running;
    running.start(ProcessStarter::toolPath(), service);
    ASSERT_TRUE(testenv::waitUntil([] { return ProcessStarter::sharedInstance().isHelperProcessRunning(); }, 5000));
    struct stat ours = {};
    struct stat theirs = {};
    ASSERT_EQ(::stat(native(pipe).constData(), &ours), 0);
    ASSERT_EQ(::stat(native(fifo).constData(), &theirs), 0);
    EXPECT_NE(ours.st_ino, theirs.st_ino);
    EXPECT_EQ(ours.st_nlink, 1u);
    running.terminate();
    EXPECT_TRUE(running.waitForFinished(5000));
    for (const QString &path : {log, state, lock, pipe, victim, fifo})
        QFile::remove(path);
}
