// The host program: its window, the app library it loads, its plug-ins and its end.
#include "engine/app_host.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "engine/wheel_guard.h"
#include "engine/window_manager.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/zintra_proxy_plugin.h"
#include "support/other_user.h"
#include "support/test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

QString program() { return testenv::binDir() + QStringLiteral("/Quorvix"); }

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// The program stops itself at its first frame: the app is loaded and drawn.
// Ended there by a signal, it leaves the replies and timers it waits on; under
// ASan only its memory errors count, not what it left.
QProcessEnvironment firstFrameEnvironment()
{
    QProcessEnvironment env = programEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    env.insert("QUORVIX_STOP_AT_FIRST_FRAME", "1");
    return env;
}

// Stopped by a signal (state T), as the program stops itself at its first frame on request.
bool isStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "T";
}

// As the app hides the window to the tray: hidden, and out of the taskbar.
bool hideToTray(MainWindow &window)
{
    engine::MethodChannel channel("quorvix.proxy");
    window.hide();
    return testenv::await(channel.invokeMethod("hideDockIcon")) == QVariant(true)
        && testenv::waitUntil([&] { return window.windowFlags().testFlag(Qt::Tool); }, 3000);
}

// The event loop until the program ends it; 3 when it does not within 20 s (a failure, not a hang).
int runUntilEnded()
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(3); });
    guard.start(20000);
    return QApplication::exec();
}

} // namespace

TEST(HostShell, RegistersThePluginsInOrderAndTheAppTitlesTheWindow)
{
    AppDelegate delegate;
    MainWindow window;
    ASSERT_TRUE(window.appLoaded());
    QStringList expected = MainWindow::enginePluginNames();
    expected.append("ZintraProxyPlugin");
    EXPECT_EQ(engine::PluginRegistry::instance().registeredPlugins(), expected);
    ASSERT_TRUE(testenv::waitUntil([&] { return window.windowTitle() == "Quorvix" && engine::AppHost::instance().firstFrameDrawn(); }, 10000));
    EXPECT_EQ(engine::AppHost::instance().window(), &window);
    EXPECT_NE(window.findChild<QWidget *>("HomePage"), nullptr);

    // The task bar and Wayland match the window to the desktop entry by this id.
    EXPECT_EQ(QGuiApplication::desktopFileName(), "net.quorvix.Quorvix");
    EXPECT_TRUE(QFile::exists(testenv::sourceDir() + "/packaging/net.quorvix.Quorvix.desktop"));
    EXPECT_TRUE(engine::WheelGuard::isInstalled()) << "the app installs it at start-up";

    // Closing the window ends the event loop with status 0.
    QTimer::singleShot(100, &window, [&] { window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
    delegate.applicationWillTerminate();
}

// Hidden to the tray the window becomes a tool window, which Qt strips of
// WA_QuitOnClose, and Qt never quits over a hidden window's close: the program
// still ends once the close is through, and a window shown again quits on close.
TEST(HostShell, AWindowThatWasATrayToolWindowEndsTheProgramWhenClosedHidden)
{
    AppDelegate delegate;
    MainWindow window;
    ASSERT_TRUE(window.appLoaded());
    ASSERT_TRUE(testenv::waitUntil([] { return engine::AppHost::instance().firstFrameDrawn(); }, 10000));
    engine::MethodChannel channel("quorvix.proxy");
    window.hide();
    EXPECT_EQ(testenv::await(channel.invokeMethod("hideDockIcon")), QVariant(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return window.windowFlags().testFlag(Qt::Tool); }, 3000));
    EXPECT_FALSE(window.testAttribute(Qt::WA_QuitOnClose));
    window.show();
    EXPECT_EQ(testenv::await(channel.invokeMethod("showDockIcon")), QVariant(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return !window.windowFlags().testFlag(Qt::Tool); }, 3000));
    EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(window.isVisible());

    window.hide();
    EXPECT_EQ(testenv::await(channel.invokeMethod("hideDockIcon")), QVariant(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return window.windowFlags().testFlag(Qt::Tool); }, 3000));
    // The tray's exit: the app's own close path, which stops the proxy first.
    QTimer::singleShot(100, &window, [] { engine::WindowManager::instance().close(); });
    QTimer::singleShot(20000, &window, [] { QApplication::exit(3); }); // not ended: a failure, not a hang
    EXPECT_EQ(QApplication::exec(), 0);
    delegate.applicationWillTerminate();
}

// Logout and shutdown send SIGTERM: a window hidden in the tray ends as quickly
// as a shown one, not at the signal's fallback bound.
TEST(HostShell, SigtermWhileHiddenInTheTrayEndsWithinTwoSeconds)
{
    AppDelegate delegate;
    MainWindow window;
    ASSERT_TRUE(window.appLoaded());
    ASSERT_TRUE(testenv::waitUntil([] { return engine::AppHost::instance().firstFrameDrawn(); }, 10000));
    ASSERT_TRUE(hideToTray(window));
    QElapsedTimer sinceSignal;
    QTimer::singleShot(0, &window, [&] {
        sinceSignal.start();
        ::raise(SIGTERM);
    });
    EXPECT_EQ(runUntilEnded(), 0);
    EXPECT_LT(sinceSignal.elapsed(), 2000);
    delegate.applicationWillTerminate();
}

// A second launch on the profile of a copy whose window is hidden in the tray:
// the real program asks this one, which shows its window; the launch ends with 0.
TEST(HostShell, ASecondLaunchShowsTheRunningCopysHiddenWindowAndEnds)
{
    AppDelegate delegate;
    MainWindow window;
    ASSERT_TRUE(window.appLoaded());
    ASSERT_TRUE(testenv::waitUntil([] { return engine::AppHost::instance().firstFrameDrawn(); }, 10000));
    SingleInstance running;
    ASSERT_EQ(running.claim(), SingleInstance::Role::first);
    ASSERT_TRUE(hideToTray(window));

    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(program());
    ASSERT_TRUE(testenv::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    ASSERT_TRUE(testenv::waitUntil([&] { return window.isVisible() && !window.windowFlags().testFlag(Qt::Tool); }, 3000));
    EXPECT_TRUE(window.testAttribute(Qt::WA_QuitOnClose));

    QTimer::singleShot(0, &window, [&] { window.close(); });
    EXPECT_EQ(runUntilEnded(), 0);
    delegate.applicationWillTerminate();
}

// Real copies of the program: one runs per profile, whichever order they start in.
TEST(HostShell, OneCopyRunsPerProfile)
{
    struct Copy {
        std::unique_ptr<QProcess> process;
        QString profile;
    };
    const auto launch = [](const QString &configHome) {
        Copy copy{std::make_unique<QProcess>(), configHome + "/Quorvix"};
        QProcessEnvironment env = programEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        copy.process->setProcessEnvironment(env);
        copy.process->setProcessChannelMode(QProcess::MergedChannels);
        copy.process->start(program());
        return copy;
    };
    const auto listening = [](const QString &profile) {
        QLocalSocket probe;
        probe.connectToServer(SingleInstance::socketPath(profile));
        return probe.waitForConnected(200);
    };
    const auto ended = [](const Copy &c) { return c.process->state() == QProcess::NotRunning; };
    const auto endedWithZero = [&](const Copy &c) { return ended(c) && c.process->exitStatus() == QProcess::NormalExit && c.process->exitCode() == 0; };
    const QString root = testenv::testRoot();

    Copy first = launch(root + "/one");
    ASSERT_TRUE(testenv::waitUntil([&] { return listening(first.profile); }, 30000)) << "the first copy never listened";
    Copy second = launch(root + "/one");
    ASSERT_TRUE(testenv::waitUntil([&] { return ended(second); }, 30000));
    EXPECT_TRUE(endedWithZero(second)) << second.process->readAll().toStdString();
    QByteArray firstOutput;
    EXPECT_TRUE(testenv::waitUntil([&] { return (firstOutput += first.process->readAll()).contains("showing the window"); }, 5000));
    EXPECT_FALSE(ended(first));

    // Another profile is another copy's.
    Copy other = launch(root + "/two");
    EXPECT_TRUE(testenv::waitUntil([&] { return listening(other.profile) || ended(other); }, 30000));
    EXPECT_FALSE(ended(other)) << other.process->readAll().toStdString();

    // Two launched together on a new profile: one runs, the other shows it and ends.
    Copy a = launch(root + "/three");
    Copy b = launch(root + "/three");
    ASSERT_TRUE(testenv::waitUntil([&] { return ended(a) || ended(b); }, 30000));
    Copy &runs = ended(a) ? b : a;
    EXPECT_TRUE(endedWithZero(ended(a) ? a : b));
    EXPECT_TRUE(testenv::waitUntil([&] { return listening(runs.profile); }, 30000));
    EXPECT_FALSE(ended(runs));

    for (Copy *c : {&first, &other, &runs}) {
        if (ended(*c))
            continue;
        ::kill(pid_t(c->process->processId()), SIGTERM);
        EXPECT_TRUE(testenv::waitUntil([&] { return ended(*c); }, 30000));
        EXPECT_TRUE(endedWithZero(*c));
    }
}

// The socket lies beside the lock in the profile's folder, which is the user's
// alone: a launch finds the running copy whatever its environment says (its
// runtime folder, its temporary folder), and however deep the profile lies.
TEST(HostShell, ALaunchFromAnotherEnvironmentFindsTheRunningCopyThroughItsProfile)
{
    QString configHome = testenv::testRoot() + "/deep";
    while (configHome.size() < 160)
        configHome += "/a-long-folder-name";
    const QString profile = configHome + "/Quorvix";
    QDir(testenv::testRoot() + "/deep").removeRecursively();
    const auto launch = [&](const QString &runtime, QProcess &process) {
        QProcessEnvironment env = programEnvironment();
        env.insert("XDG_CONFIG_HOME", configHome);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("TMPDIR", runtime);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        QDir().mkpath(runtime);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program());
    };
    QProcess first;
    launch(testenv::testRoot() + "/run-a", first);
    ASSERT_TRUE(testenv::waitUntil([&] { return QFileInfo(SingleInstance::socketPath(profile)).exists() || first.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAll().toStdString();
    EXPECT_EQ(QFileInfo(profile).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(SingleInstance::socketPath(profile)).absolutePath(), profile);
    QProcess second;
    launch(testenv::testRoot() + "/run-b", second);
    ASSERT_TRUE(testenv::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    QByteArray output;
    EXPECT_TRUE(testenv::waitUntil([&] { return (output += first.readAll()).contains("showing the window"); }, 5000)) << output.toStdString();

    // No other user can put a socket of theirs, or anything else, in its place.
    if (const QString why = testenv::otherUserUnavailable(); why.isEmpty()) {
        const auto plant = testenv::startAsOtherUser("sh", {"-c", "rm -f \"$0/instance.sock\"; : > \"$0/instance.sock\" && echo planted", profile});
        ASSERT_TRUE(testenv::waitUntil([&] { return plant->state() == QProcess::NotRunning; }, 10000));
        EXPECT_FALSE(plant->readAll().contains("planted"));
    }
    ::kill(pid_t(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(30000));
    QDir(testenv::testRoot() + "/deep").removeRecursively();
}

// A request carries the time until which its launch waits: one that comes in
// later, as to a copy that was busy meanwhile, shows nothing. Askers are few at
// once, and each has its time to ask.
TEST(HostShell, TheRunningCopyDropsLateRequestsAndCutsIdleAskers)
{
    SingleInstance running;
    ASSERT_EQ(running.claim(), SingleInstance::Role::first);
    const QString path = SingleInstance::socketPath(SingleInstance::profileFolder());
    const auto now = [] {
        timespec t = {};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    // The reply to one line; empty when the copy closed without one.
    const auto ask = [&](const QByteArray &line) {
        QLocalSocket asker;
        asker.connectToServer(path);
        EXPECT_TRUE(testenv::waitUntil([&] { return asker.state() == QLocalSocket::ConnectedState; }, 3000));
        asker.write(line);
        QByteArray reply;
        testenv::waitUntil([&] {
            reply += asker.readAll();
            return asker.state() != QLocalSocket::ConnectedState;
        }, 5000);
        return reply + asker.readAll();
    };
    EXPECT_EQ(ask("show " + QByteArray::number(now() + 5000) + "\n"), "shown\n");
    EXPECT_EQ(ask("show " + QByteArray::number(now() - 1) + "\n"), "");
    EXPECT_EQ(ask("show\n"), "");
    EXPECT_EQ(ask("show soon\n"), "");

    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 3 * SingleInstance::kMaxAskers; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(path);
    }
    const auto open = [&] {
        return std::count_if(idle.begin(), idle.end(), [](const auto &s) {
            s->readAll();
            return s->state() == QLocalSocket::ConnectedState;
        });
    };
    EXPECT_TRUE(testenv::waitUntil([&] { return open() == SingleInstance::kMaxAskers; }, 3000)) << open();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(testenv::waitUntil([&] { return open() == 0; }, SingleInstance::kAskTimeoutMs + 3000)) << open();
    EXPECT_GE(clock.elapsed(), SingleInstance::kAskTimeoutMs / 2);
    // Then it is asked as before.
    EXPECT_EQ(ask("show " + QByteArray::number(now() + 5000) + "\n"), "shown\n");
}

// A program of the user's own keeps as many askers open as the running copy
// takes at once, and opens another as soon as one is cut off: every real
// second launch still gets its answer, as each newcomer cuts off the asker
// that has waited longest.
TEST(HostShell, AProgramHoldingAskersOpenKeepsNoSecondLaunchOut)
{
    SingleInstance running;
    ASSERT_EQ(running.claim(), SingleInstance::Role::first);
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath(SingleInstance::profileFolder()));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    std::atomic<bool> stop = false;
    std::atomic<int> held = 0;
    std::atomic<int> reopened = 0;
    // Plain sockets on a thread of its own: it holds its askers whatever this
    // thread's event loop does.
    std::thread holder([&] {
        std::vector<pollfd> askers;
        const auto open = [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
                return fd;
            if (fd >= 0)
                ::close(fd);
            return -1;
        };
        while (!stop) {
            while (int(askers.size()) < SingleInstance::kMaxAskers) {
                const int fd = open();
                if (fd < 0)
                    break;
                askers.push_back({fd, POLLIN, 0});
            }
            held = int(askers.size());
            if (::poll(askers.data(), askers.size(), 10) <= 0)
                continue;
            std::erase_if(askers, [&](const pollfd &p) {
                if (p.revents == 0)
                    return false;
                ::close(p.fd);
                ++reopened;
                return true;
            });
        }
        for (const pollfd &p : askers)
            ::close(p.fd);
    });
    ASSERT_TRUE(testenv::waitUntil([&] { return held == SingleInstance::kMaxAskers; }, 5000));
    testenv::drainEvents();

    const int launches = qEnvironmentVariableIsSet("QUORVIX_FULL_ATTACK") ? 20 : 3;
    QProcessEnvironment env = programEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    qint64 longest = 0;
    for (int i = 0; i < launches; ++i) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        second.start(program());
        const bool ended = testenv::waitUntil([&] { return second.state() == QProcess::NotRunning; }, SingleInstance::kAnswerTimeoutMs + 20000);
        longest = std::max(longest, clock.elapsed());
        EXPECT_TRUE(ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0)
            << "launch " << i << ": " << second.readAll().toStdString();
        if (!ended) {
            second.kill();
            second.waitForFinished(5000);
        }
    }
    stop = true;
    holder.join();
    EXPECT_GT(reopened.load(), 0) << "the holder never had to open an asker again";
    std::printf("[ figures  ] the longest of %d second launches while a program held %d askers open: %lld ms\n", launches,
                SingleInstance::kMaxAskers, static_cast<long long>(longest));
}

// A running copy that never answers: the launch says so in a dialog rather
// than ending without a word.
TEST(HostShell, ARunningCopyThatDoesNotAnswerIsReportedInADialog)
{
    bool shown = false;
    QTimer::singleShot(0, [&] {
        testenv::waitUntil([&] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text().contains("does not answer") && box->informativeText().contains("/elsewhere/Quorvix");
        box->button(QMessageBox::Ok)->click();
    });
    SingleInstance::reportUnanswered(testenv::testRoot() + "/elsewhere/Quorvix");
    EXPECT_TRUE(shown);

    // The real program, against a copy that holds the profile and takes the
    // request but never answers.
    const QString profile = SingleInstance::profileFolder();
    QDir().mkpath(profile);
    const int lock = ::open(QFile::encodeName(profile + "/instance.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    QLocalServer silent;
    QLocalServer::removeServer(SingleInstance::socketPath(profile));
    ASSERT_TRUE(silent.listen(SingleInstance::socketPath(profile)));
    QProcess launch;
    QProcessEnvironment env = programEnvironment();
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    launch.setProcessEnvironment(env);
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(program());
    QByteArray output;
    ASSERT_TRUE(testenv::waitUntil([&] { return (output += launch.readAll()).contains("did not answer") || launch.state() == QProcess::NotRunning; },
                                   SingleInstance::kAnswerTimeoutMs + 20000))
        << output.toStdString();
    // The dialog holds it open; it has not ended.
    testenv::spin(1000);   // a fixed quiet window: an end would come in it
    EXPECT_EQ(launch.state(), QProcess::Running) << (output + launch.readAll()).toStdString();
    launch.kill();
    launch.waitForFinished(5000);
    silent.close();
    ::close(lock);
}

TEST(HostShell, ChannelMatchesMethodNamesExactly)
{
    ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
    engine::MethodChannel channel("quorvix.proxy");
    for (const char *name : {"startproxy", "STOPPROXY", "getproxystats", "Sm4Encrypt", "noSuchMethod", ""})
        EXPECT_THROW(testenv::await(channel.invokeMethod(name)), engine::MissingPluginException) << name;
    EXPECT_EQ(testenv::await(channel.invokeMethod("showDockIcon")), QVariant(true));
    EXPECT_TRUE(testenv::await(channel.invokeMethod("getNetworkStats", QVariantMap{})).toMap().contains("isProxyRunning"));
    engine::BinaryMessenger::instance().shutdown();
}

TEST(HostShell, ProgramEndsWithStatusZeroOnSigterm)
{
    for (int signo : {SIGTERM, SIGINT}) {
        QProcess quorvix;
        quorvix.setProcessEnvironment(firstFrameEnvironment());
        quorvix.start(program());
        ASSERT_TRUE(quorvix.waitForStarted(5000));
        ASSERT_TRUE(testenv::waitUntil([&] { return isStopped(quorvix.processId()); }, 30000)) << "no first frame";
        ::kill(pid_t(quorvix.processId()), SIGCONT);
        ::kill(pid_t(quorvix.processId()), signo);
        ASSERT_TRUE(quorvix.waitForFinished(10000));
        EXPECT_EQ(quorvix.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(quorvix.exitCode(), 0) << quorvix.readAllStandardError().toStdString();
    }
}

// The soft limit on descriptors is raised to the hard one before anything else:
// no peer runs the process out of descriptors before the servers' caps bite.
TEST(HostShell, TheProgramRaisesItsDescriptorLimitToTheHardOne)
{
    QProcess quorvix;
    quorvix.setProcessEnvironment(firstFrameEnvironment());
    quorvix.setProcessChannelMode(QProcess::MergedChannels);
    // prlimit execs the program in its own process.
    quorvix.start("prlimit", {"--nofile=256:4096", program()});
    ASSERT_TRUE(quorvix.waitForStarted(5000));
    ASSERT_TRUE(testenv::waitUntil([&] { return isStopped(quorvix.processId()); }, 30000)) << "no first frame";
    QFile limits(QStringLiteral("/proc/%1/limits").arg(quorvix.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    QByteArray files;
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            files = line.simplified();
    }
    EXPECT_EQ(files, "Max open files 4096 4096 files");
    ::kill(pid_t(quorvix.processId()), SIGKILL);
    ASSERT_TRUE(quorvix.waitForFinished(10000));
}

// What the first frame does not need is loaded on first use: at the first frame
// neither the archive library, nor the TLS library it (and Qt's TLS backend)
// links, nor sharing and its libraries are mapped. Once the start-up's own
// requests have gone out (over plain HTTP here, to a closed loopback port) the
// TLS library is still not loaded: it comes with the first HTTPS request.
TEST(HostShell, WhatTheStartDoesNotUseIsNotLoaded)
{
    QProcess quorvix;
    quorvix.setProcessEnvironment(firstFrameEnvironment());
    quorvix.setProcessChannelMode(QProcess::MergedChannels);
    quorvix.start(program());
    ASSERT_TRUE(quorvix.waitForStarted(5000));
    const QString proc = QStringLiteral("/proc/%1/").arg(quorvix.processId());
    const auto stopped = [&] { return isStopped(quorvix.processId()); };
    const auto mappedLibraries = [&] {
        QFile maps(proc + "maps");
        return maps.open(QIODevice::ReadOnly) ? QString::fromLatin1(maps.readAll()) : QString();
    };
    ASSERT_TRUE(testenv::waitUntil(stopped, 30000)) << "no first frame";
    const QString atFirstFrame = mappedLibraries();
    EXPECT_TRUE(atFirstFrame.contains("libApp.so")) << "the app is drawn";
    for (const char *library : {"libzip.so", "libcrypto.so", "libssl.so", "libqopensslbackend", "libQuorvixShare.so",
                                "libmicrohttpd", "libupnp", "libavahi-client"})
        EXPECT_FALSE(atFirstFrame.contains(library)) << library;

    ::kill(pid_t(quorvix.processId()), SIGCONT);
    QByteArray output;
    const auto requestsFailed = [&] {
        output += quorvix.readAll();
        return output.contains("quorvix.config: No configuration from")
            && output.contains("quorvix.account: record_device_access failed");
    };
    EXPECT_TRUE(testenv::waitUntil(requestsFailed, 20000)) << output.toStdString();
    const QString afterRequests = mappedLibraries();
    for (const char *library : {"libcrypto.so", "libssl.so", "libqopensslbackend"})
        EXPECT_FALSE(afterRequests.contains(library)) << library;
    // The icon font is found, and every icon known.
    EXPECT_FALSE(output.contains("quorvix.ui.icons:")) << output.toStdString();
    ::kill(pid_t(quorvix.processId()), SIGKILL);
    ASSERT_TRUE(quorvix.waitForFinished(10000));
}

TEST(HostShell, ProgramWithoutItsAppLibraryFailsClearly)
{
    QProcess quorvix;
    QProcessEnvironment env = programEnvironment();
    env.insert("QUORVIX_APP_LIBRARY", testenv::testRoot() + "/missing/libApp.so");
    quorvix.setProcessEnvironment(env);
    quorvix.start(program());
    ASSERT_TRUE(quorvix.waitForFinished(10000));
    EXPECT_EQ(quorvix.exitCode(), 1);
    EXPECT_TRUE(quorvix.readAllStandardError().contains("cannot load the app library"));
}
