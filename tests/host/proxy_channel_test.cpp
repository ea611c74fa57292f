// The host's half of a connect, through the channel, with the kestro stand-in as
// a real child process in this test's own system root.
#include "host/helper_control/process_monitor.h"
#include "host/helper_control/process_starter.h"
#include "tests/host/host_channel.h"
#include "fakes/fake_http_server.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QCoroNetworkReply>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const QString kMac = QStringLiteral("user-20481");

class ProxyChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        hosttest::registerPlugin();
        // The plug-in lives for the whole program: each test starts from a fresh start's state.
        ZintraProxyPlugin::instance()->setMustFrontRunning(false);
        hosttest::useStandInProxyState();
        socksPort = hosttest::freePort();
        httpPort = hosttest::freePort();
        while (httpPort == socksPort)
            httpPort = hosttest::freePort();
        configPath = hosttest::writeStartConfig(kMac, socksPort, httpPort);
    }

    void TearDown() override
    {
        hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}});
    }

    QVariantMap request(const QString &mode, int twoProcess = 0, int canBackRunning = 0) const
    {
        QVariantMap r{{"id", "1"}, {"domain", "127.0.0.1"}, {"appConfigPath", configPath}, {"usepac", 0}, {"listenHost", "127.0.0.1"},
                      {"httpPort", httpPort}, {"socksPort", socksPort}, {"enableSharing", false}, {"shareHost", ""}, {"macID", kMac},
                      {"sessionToken", "0"}, {"tun_proxy_two_process", twoProcess}, {"valid_port", 18099}, {"canBackRunning", canBackRunning}};
        if (!mode.isEmpty())
            r.insert("proxyMode", mode);
        return r;
    }

    QVariantMap launched(bool success = true) const
    {
        return {{"success", success}, {"wait", true}, {"error", success ? QString() : QStringLiteral("Failed to toggle system proxy")},
                {"remotePort", socksPort}, {"httpPort", httpPort}, {"localHost", "127.0.0.1"}};
    }

    QVariantMap start(const QVariantMap &r) const { return hosttest::invoke("startProxy", r).toMap(); }
    bool statsUp() const { return hosttest::invoke("getProxyStats", QVariantMap{{"socksPort", socksPort}, {"httpPort", httpPort}}).toMap().value("success").toBool(); }

    int socksPort = 0;
    int httpPort = 0;
    QString configPath;
};

QVariantMap refusal(const char *error) { return {{"success", false}, {"wait", false}, {"error", error}}; }

// The helper stand-in's services wait this long before they take the lock, while it lives.
struct SlowLock {
    explicit SlowLock(int ms) { qputenv("KESTRO_LOCK_DELAY_MS", QByteArray::number(ms)); }
    ~SlowLock() { qunsetenv("KESTRO_LOCK_DELAY_MS"); }
};

} // namespace

TEST_F(ProxyChannel, StartInEachModeGivesItsCommandLineAndReply)
{
    const QString proxy = QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath);
    struct Case {
        QString mode;
        int twoProcess;
        int canBack;
        QStringList serviceItems;
        bool togglesSystemProxy;
    } cases[] = {
        {"system", 0, 0, {proxy}, true},
        {"tun", 0, 1, {QStringLiteral("tunproxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath)}, false},
        {"tun", 1, 0, {proxy, QStringLiteral("tun*0*%1*%2").arg(kMac, configPath)}, false},
        {"tunfix", 0, 2, {QStringLiteral("tunproxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath)}, true},
        {"", 0, 0, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode.toStdString() + " two-process " + std::to_string(c.twoProcess));
        QFile::remove(engine::systemPath("/tmp/kestro_system_proxy.log"));
        EXPECT_EQ(start(request(c.mode, c.twoProcess, c.canBack)), launched());
        EXPECT_EQ(ZintraProxyPlugin::instance()->mustFrontRunning(), c.canBack < 1);
        const pid_t pid = hosttest::lockedPid();
        ASSERT_GT(pid, 0);
        QStringList expected{ProcessStarter::toolPath(), "service", c.canBack >= 1 ? "1" : "0", kMac, "18099"};
        expected.append(c.serviceItems);
        QStringList line = hosttest::commandLine(pid);
        ASSERT_EQ(line.size(), expected.size() + 1);
        EXPECT_TRUE(line.takeLast().startsWith("0x"));
        EXPECT_EQ(line, expected);
        EXPECT_EQ(hosttest::systemProxyLog(), c.togglesSystemProxy ? QStringLiteral("on HTTP 127.0.0.1 %1\n").arg(httpPort) : QString());
        // The service listens a moment after it took the lock.
        if (c.serviceItems.isEmpty())
            EXPECT_FALSE(statsUp());
        else
            EXPECT_TRUE(testenv::waitUntil([&] { return statsUp(); }, 5000));
        EXPECT_EQ(hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}}), QVariant(true));
        ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 1000));
        // The system proxy is switched off in every mode.
        EXPECT_TRUE(hosttest::systemProxyLog().endsWith(QStringLiteral("off HTTP 127.0.0.1 %1\n").arg(httpPort)));
    }
}

TEST_F(ProxyChannel, StartAnswersOnceTheServiceHoldsTheLock)
{
    const SlowLock slow(1000);
    ASSERT_EQ(start(request("tun")), launched());
    const pid_t pid = hosttest::lockedPid();
    ASSERT_GT(pid, 0) << "the start answered before the lock was taken";
    EXPECT_EQ(pid, ProcessStarter::sharedInstance().helperPid());
    EXPECT_TRUE(ProcessStarter::sharedInstance().isHelperProcessRunning());
}

// A start answers only what it knows: a service that ends during the start wait,
// or does not take its lock within it, is a failed start; neither is left to the
// supervisor to restart, and the next start runs its own command line.
TEST_F(ProxyChannel, AStartWhoseServiceEndsOrNeverTakesTheLockFailsAndLeavesNothing)
{
    auto &monitor = ProcessMonitor::sharedInstance();
    const struct Row {
        const char *name;
        std::function<QVariantMap(QVariantMap)> prepare;
        QVariantMap expected;
        int atLeastMs;
    } rows[] = {
        {"the configuration cannot be read: the service ends with 78",
         [](QVariantMap r) {
             r.insert("appConfigPath", testenv::testRoot() + "/no-such-start_cfg.json");
             return r;
         },
         {{"success", false}, {"wait", false}, {"error", "✗ Failed to launch kestro/Quorvix"}, {"exitCode", 78}}, 0},
        {"the service waits past the start wait before it takes the lock",
         [](QVariantMap r) {
             qputenv("KESTRO_LOCK_DELAY_MS", "30000");
             return r;
         },
         refusal("✗ Failed to launch kestro/Quorvix"), ProcessStarter::kLockWaitMs},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(start(row.prepare(request("tun"))), row.expected);
        EXPECT_GE(timer.elapsed(), row.atLeastMs);
        qunsetenv("KESTRO_LOCK_DELAY_MS");
        EXPECT_FALSE(ZintraProxyPlugin::instance()->proxyIsRunning());
        // No record left: nothing the supervisor could restart, and no child of ours alive.
        ASSERT_TRUE(testenv::waitUntil([&] { return monitor.getAllProcessKeys().isEmpty(); }, 3000));
        EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning());
        EXPECT_FALSE(ProcessStarter::isPortInUse(socksPort));

        // The next start launches its own service with its own command line.
        ASSERT_EQ(start(request("system")), launched());
        const pid_t pid = hosttest::lockedPid();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(hosttest::commandLine(pid).join(' ').contains(QStringLiteral("proxy*%1*").arg(socksPort)));
        EXPECT_FALSE(hosttest::commandLine(pid).join(' ').contains("tunproxy"));
        EXPECT_EQ(hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}}), QVariant(true));
        ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 2000));
    }
}

// A service that holds the lock and was started with another command line is not
// taken for the one asked for.
TEST_F(ProxyChannel, AServiceOfAnotherCommandLineIsNotAdopted)
{
    ASSERT_TRUE(ProcessStarter::sharedInstance().installHelper());
    const QString item = QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath);
    QProcess other;
    other.start(ProcessStarter::toolPath(), {"service", "1", kMac, "0", item, *ProcessMonitor::buildEncryptCode(kMac, "service")});
    ASSERT_TRUE(testenv::waitUntil([&] { return ProcessStarter::sharedInstance().isHelperProcessRunning(); }, 3000));
    ProcessStarter::StartFailure failure;
    EXPECT_FALSE(ProcessStarter::sharedInstance().startHelperAndChildsProcess({"0", kMac, "18099", item}, &failure));
    EXPECT_TRUE(failure.reason.contains("another command line")) << failure.reason.toStdString();
    EXPECT_TRUE(ProcessMonitor::sharedInstance().getAllProcessKeys().isEmpty());
    other.terminate();
    EXPECT_TRUE(other.waitForFinished(2000));
}

// A service the host started that has not taken its lock yet (a slow start, or a
// restart after a crash) is the host's to end: the stop answers once it is gone,
// and it never comes up afterwards.
TEST_F(ProxyChannel, StopBeforeTheServiceTookItsLockEndsIt)
{
    ASSERT_TRUE(ProcessStarter::sharedInstance().installHelper());
    const SlowLock slow(30000);
    auto &monitor = ProcessMonitor::sharedInstance();
    const QString item = QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath);
    ASSERT_TRUE(monitor.startProcess(ProcessStarter::kProcessKey, ProcessStarter::toolPath(), {"service", "0", kMac, "18099", item}, true));
    const pid_t pid = monitor.getProcessInfo(ProcessStarter::kProcessKey)->pid;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning()) << "no lock yet";

    EXPECT_EQ(hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}}), QVariant(true));
    EXPECT_TRUE(hosttest::processGone(pid)) << "the stop answered while the service still ran";
    EXPECT_FALSE(monitor.isProcessRunning(ProcessStarter::kProcessKey));
    EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning());
    EXPECT_FALSE(ProcessStarter::isPortInUse(socksPort));
}

TEST_F(ProxyChannel, PacChoiceOfTheSystemProxyCommand)
{
    QVariantMap r = request("system");
    r.insert("usepac", 1);
    EXPECT_EQ(start(r), launched());
    EXPECT_EQ(hosttest::systemProxyLog(), QStringLiteral("on SOCKS 127.0.0.1 %1\n").arg(httpPort));
    hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}});
    QFile::remove(engine::systemPath("/tmp/kestro_system_proxy.log"));
    r.insert("pacFilePath", "http://127.0.0.1:18099");
    EXPECT_EQ(start(r), launched());
    EXPECT_EQ(hosttest::systemProxyLog(), QStringLiteral("on PAC http://127.0.0.1:18099 %1\n").arg(httpPort));
}

TEST_F(ProxyChannel, SecondStartIsRefusedWhileRunning)
{
    ASSERT_EQ(start(request("tun")), launched());
    const pid_t pid = hosttest::lockedPid();
    ASSERT_GT(pid, 0) << "no service in the lock file";
    EXPECT_EQ(start(request("tun", 0, 1)), refusal("Proxy is running"));
    EXPECT_FALSE(ZintraProxyPlugin::instance()->mustFrontRunning()); // still taken from the refused request
    // Also after the service died, until a probe finds the port closed.
    ProcessMonitor::sharedInstance().markProcessExiting("kestro-helper");
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 2000));
    EXPECT_EQ(start(request("tun")), refusal("Proxy is running"));
    EXPECT_FALSE(statsUp());
    EXPECT_FALSE(ZintraProxyPlugin::instance()->proxyIsRunning());
    EXPECT_EQ(start(request("tun")), launched());
}

TEST_F(ProxyChannel, ProxyStatsFollowTheSocksPort)
{
    const QVariantMap ports{{"socksPort", socksPort}, {"httpPort", httpPort}};
    EXPECT_EQ(hosttest::invoke("getProxyStats", ports).toMap(), (QVariantMap{{"success", false}, {"restarting", false}}));
    ASSERT_EQ(start(request("tun")), launched());
    ASSERT_TRUE(testenv::waitUntil([&] { return statsUp(); }, 5000));
    EXPECT_EQ(hosttest::invoke("getProxyStats", ports).toMap(),
              (QVariantMap{{"success", true}, {"remotePort", socksPort}, {"httpPort", httpPort}, {"localHost", "127.0.0.1"}}));
    // Port 0 answers false and leaves the running flag alone.
    EXPECT_EQ(hosttest::invoke("getProxyStats", QVariantMap{{"socksPort", 0}}).toMap(), (QVariantMap{{"success", false}}));
    EXPECT_TRUE(ZintraProxyPlugin::instance()->proxyIsRunning());
    EXPECT_EQ(hosttest::invoke("getNetworkStats", ports).toMap().value("isProxyRunning"), true);
    hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}});
    EXPECT_EQ(hosttest::invoke("getProxyStats", ports).toMap(), (QVariantMap{{"success", false}, {"restarting", false}}));
}

// A service that crashes is started again by the supervisor: a probe in between
// says so, and a stop then calls the restart off and switches the system proxy off.
TEST_F(ProxyChannel, AProbeOfACrashedServiceSaysWhetherItComesBackAndAStopCallsTheRestartOff)
{
    const QVariantMap ports{{"socksPort", socksPort}, {"httpPort", httpPort}};
    const QVariantMap closed{{"success", false}, {"restarting", true}};
    for (const bool stopInTheWindow : {false, true}) {
        SCOPED_TRACE(stopInTheWindow ? "stopped in the restart window" : "left to the supervisor");
        ASSERT_EQ(start(request("system")), launched());
        const pid_t crashed = hosttest::lockedPid();
        ASSERT_GT(crashed, 0);
        ::kill(crashed, SIGKILL);
        ASSERT_TRUE(testenv::waitUntil([&] { return !ProcessStarter::isPortInUse(socksPort); }, 3000));
        EXPECT_EQ(hosttest::invoke("getProxyStats", ports).toMap(), closed);
        if (!stopInTheWindow) {
            ASSERT_TRUE(testenv::waitUntil([&] { return statsUp(); }, 10000));
            EXPECT_NE(hosttest::lockedPid(), crashed);
        }
        QFile::remove(engine::systemPath("/tmp/kestro_system_proxy.log"));
        EXPECT_EQ(hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}}), QVariant(true));
        EXPECT_EQ(hosttest::systemProxyLog(), QStringLiteral("off HTTP 127.0.0.1 %1\n").arg(httpPort));
        EXPECT_EQ(hosttest::invoke("getProxyStats", ports).toMap(), (QVariantMap{{"success", false}, {"restarting", false}}));
        const auto record = ProcessMonitor::sharedInstance().getProcessInfo(ProcessStarter::kProcessKey);
        EXPECT_TRUE(!record || record->isExiting) << "a restart is still to come";
        EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning());
    }
}

TEST_F(ProxyChannel, StopEndsTheServiceWithinHalfASecondAndLeavesNoZombie)
{
    ASSERT_EQ(start(request("system")), launched());
    const pid_t pid = hosttest::lockedPid();
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}}), QVariant(true));
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 2000));
    const qint64 elapsed = timer.elapsed();
    std::printf("stopProxy to service gone: %lld ms\n", qint64(elapsed));
    EXPECT_LE(elapsed, 500);
    EXPECT_FALSE(ZintraProxyPlugin::instance()->proxyIsRunning());
    EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning());
    EXPECT_FALSE(ProcessStarter::isPortInUse(socksPort));
    // Stopped through the pipe: the monitor saw no crash and starts nothing.
    testenv::spin(2500);   // a fixed quiet window, past the monitor's two-second restart delay
    EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning());
}

TEST_F(ProxyChannel, StopFallsBackToSignalsWithoutAPipeReader)
{
    ASSERT_EQ(start(request("tun")), launched());
    const pid_t pid = hosttest::lockedPid();
    ASSERT_GT(pid, 0) << "no service in the lock file";
    // A FIFO nobody reads replaces the service's pipe.
    const QByteArray pipe = QFile::encodeName(ProcessStarter::pipePath());
    ::unlink(pipe.constData());
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    EXPECT_EQ(hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}}), QVariant(true));
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(pid); }, 1500));
}

TEST_F(ProxyChannel, KilledServiceRestartsAfterTwoSecondsThenAfterHalfASecondOnceItLivedFiveSeconds)
{
    ASSERT_EQ(start(request("tun")), launched());
    const pid_t first = hosttest::lockedPid();
    ASSERT_GT(first, 0) << "no service in the lock file";
    const QStringList firstLine = hosttest::commandLine(first);
    QElapsedTimer timer;
    timer.start();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::lockedPid() != first && ProcessStarter::sharedInstance().isHelperProcessRunning(); }, 5000));
    const qint64 shortLived = timer.elapsed();
    EXPECT_GE(shortLived, 1900);
    EXPECT_LE(shortLived, 3000);
    ASSERT_TRUE(testenv::waitUntil([&] { return statsUp(); }, 2000));
    const pid_t second = hosttest::lockedPid();
    ASSERT_GT(second, 0) << "no service in the lock file";
    EXPECT_TRUE(hosttest::processGone(first));
    // The restarted service has the same arguments and a token of its own.
    const QStringList secondLine = hosttest::commandLine(second);
    ASSERT_EQ(secondLine.size(), firstLine.size());
    EXPECT_EQ(secondLine.mid(0, secondLine.size() - 1), firstLine.mid(0, firstLine.size() - 1));
    EXPECT_NE(secondLine.last(), firstLine.last());

    testenv::spin(5200);   // fixed: the service must have lived past five seconds, the time under test
    timer.restart();
    ::kill(second, SIGKILL);
    ASSERT_TRUE(testenv::waitUntil([&] { return hosttest::lockedPid() != second && ProcessStarter::sharedInstance().isHelperProcessRunning(); }, 5000));
    const qint64 longLived = timer.elapsed();
    EXPECT_GE(longLived, 450);
    EXPECT_LE(longLived, 1300);
    std::printf("restart after a short life: %lld ms, after a long life: %lld ms\n", qint64(shortLived), qint64(longLived));
}

TEST_F(ProxyChannel, FailedInstallAnswersNoAuthNetworkConfig)
{
    const QString resources = testenv::testRoot() + "/broken-resources";
    hosttest::writeFile(resources + "/install_helper.sh", "#!/bin/sh\necho refused >&2\nexit 1\n");
    qputenv("QUORVIX_RESOURCES_DIR", resources.toLocal8Bit());
    EXPECT_EQ(start(request("system")), refusal("no_auth_network_config"));
    EXPECT_FALSE(QFile::exists(ProcessStarter::toolPath()));
    EXPECT_FALSE(ZintraProxyPlugin::instance()->mustFrontRunning()); // untouched by a failed install
    // A missing script fails the same way.
    qputenv("QUORVIX_RESOURCES_DIR", (resources + "/none").toLocal8Bit());
    EXPECT_EQ(start(request("system")), refusal("no_auth_network_config"));
    qunsetenv("QUORVIX_RESOURCES_DIR");
}

TEST_F(ProxyChannel, WrongToolIsReplacedByTheInstall)
{
    hosttest::writeFile(ProcessStarter::toolPath(), "#!/bin/sh\necho 1.0.5\n");
    QFile::setPermissions(ProcessStarter::toolPath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(ProcessStarter::sharedInstance().isSysconfVersionOK()); // a script is no build for this machine
    EXPECT_EQ(start(request("tun")), launched());
    EXPECT_TRUE(ProcessStarter::sharedInstance().isSysconfVersionOK());
}

TEST_F(ProxyChannel, UnserialisableOrUnsafeRequestsAreRefused)
{
    EXPECT_EQ(hosttest::invoke("startProxy", QVariant()).toMap(), refusal("Failed to serialize config"));
    EXPECT_TRUE(ZintraProxyPlugin::instance()->mustFrontRunning());
    for (const char *key : {"macID", "appConfigPath"})
        for (const QString &bad : {QStringLiteral("a*b"), QStringLiteral("a\nb"), QStringLiteral("a") + QChar(0x7f)}) {
            QVariantMap r = request("system");
            r.insert(key, bad);
            EXPECT_EQ(start(r), refusal("Failed to serialize config")) << key;
        }
    QVariantMap nan = request("system");
    nan.insert("extra", QVariantList{std::nan("")});
    EXPECT_EQ(start(nan), refusal("Failed to serialize config"));
    EXPECT_FALSE(ProcessStarter::sharedInstance().isHelperProcessRunning());
}

TEST_F(ProxyChannel, ResetSwitchesTheSystemProxyOffOnlyWhenOneIsOn)
{
    QFile::remove(engine::systemPath("/tmp/kestro_system_proxy.log"));
    hosttest::writeFile(engine::systemPath("/tmp/kestro_system_proxy.state"), "none\n");
    EXPECT_EQ(hosttest::invoke("checkResetProxyConfig", QVariantMap{}), QVariant(true));
    EXPECT_EQ(hosttest::systemProxyLog(), QString());

    ASSERT_EQ(start(request("system", 0, 1)), launched()); // installs the tool, proxy "manual"
    EXPECT_EQ(hosttest::invoke("checkResetProxyConfig", QVariantMap{}), QVariant(true));
    EXPECT_TRUE(hosttest::systemProxyLog().endsWith("off HTTP 127.0.0.1 0\n"));
    EXPECT_TRUE(ZintraProxyPlugin::instance()->proxyIsRunning());

    // The termination hook resets only after a start that may not outlive the app.
    hosttest::writeFile(engine::systemPath("/tmp/kestro_system_proxy.state"), "manual\n");
    QFile::remove(engine::systemPath("/tmp/kestro_system_proxy.log"));
    ZintraProxyPlugin::doCheckResetProxyConfig();
    EXPECT_EQ(hosttest::systemProxyLog(), QString());
    ZintraProxyPlugin::instance()->setMustFrontRunning(true);
    ZintraProxyPlugin::doCheckResetProxyConfig();
    EXPECT_EQ(hosttest::systemProxyLog(), "off HTTP 127.0.0.1 0\n");
}

TEST_F(ProxyChannel, MissingToolOnToggleAnswersSuccessFalse)
{
    ASSERT_EQ(start(request("tun")), launched());
    hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}});
    // The tool goes away after the install check: launching and toggling find nothing.
    EXPECT_TRUE(ZintraProxyPlugin::instance()->toggleSystemProxy(false, false, 1, std::nullopt));
    QFile::remove(ProcessStarter::toolPath());
    EXPECT_FALSE(ZintraProxyPlugin::instance()->toggleSystemProxy(true, false, 1, std::nullopt));

    // A tool that runs and fails: its exit status is ignored. One that cannot be
    // started is a failure.
    hosttest::writeFile(ProcessStarter::toolPath(), "#!/bin/sh\nexit 3\n");
    QFile::setPermissions(ProcessStarter::toolPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(ZintraProxyPlugin::instance()->toggleSystemProxy(true, false, 1, std::nullopt));
    QFile::setPermissions(ProcessStarter::toolPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(ZintraProxyPlugin::instance()->toggleSystemProxy(true, false, 1, std::nullopt));
    QFile::remove(ProcessStarter::toolPath());
}

// The service launched, and then the system proxy could not be switched: the tool
// went away in the half second the host waits after the launch.
TEST_F(ProxyChannel, ASystemProxyThatCannotBeSwitchedAnswersFailedToToggleThroughTheChannel)
{
    bool removed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (!removed && !ProcessMonitor::sharedInstance().getAllProcessKeys().isEmpty())
            removed = QFile::remove(ProcessStarter::toolPath());
    });
    watch.start(2);
    const QVariantMap reply = start(request("system"));
    watch.stop();
    ASSERT_TRUE(removed) << "the service was never seen running";
    EXPECT_EQ(reply, launched(false));
    EXPECT_FALSE(ZintraProxyPlugin::instance()->proxyIsRunning());
    EXPECT_EQ(hosttest::systemProxyLog(), QString()) << "no system proxy command ran";
    // Not running as far as the host knows: the next start is not refused as a second one.
    EXPECT_NE(start(request("system")).value("error"), "Proxy is running");
}

TEST_F(ProxyChannel, SocksAndHttpClientsReachALoopbackServerThroughTheStandIn)
{
    ASSERT_EQ(start(request("tun")), launched());
    ASSERT_TRUE(testenv::waitUntil([&] { return statsUp(); }, 5000));
    fakes::FakeHttpServer origin;
    origin.setHandler([](const fakes::FakeRequest &req) { return fakes::FakeResponse::text("hello " + req.target); });
    ASSERT_TRUE(origin.listen());
    QNetworkAccessManager nam;
    for (const auto type : {QNetworkProxy::Socks5Proxy, QNetworkProxy::HttpProxy}) {
        nam.setProxy(QNetworkProxy(type, "127.0.0.1", quint16(type == QNetworkProxy::Socks5Proxy ? socksPort : httpPort)));
        QNetworkRequest req(QUrl(origin.url("/path?q=1")));
        req.setTransferTimeout(5000);
        std::unique_ptr<QNetworkReply> reply(QCoro::waitFor([&]() -> QCoro::Task<QNetworkReply *> { co_return co_await nam.get(req); }()));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_EQ(reply->readAll(), "hello /path?q=1") << int(type);
    }
    // CONNECT through the HTTP proxy, by hand.
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost("127.0.0.1", quint16(httpPort));
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: x\r\n\r\n").arg(origin.port()).toLatin1());
    QByteArray got;
    ASSERT_TRUE(testenv::waitUntil([&] { got += socket.readAll(); return got.contains("\r\n\r\n"); }, 3000));
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200"));
    socket.write("GET /tunnel HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    got.clear();
    ASSERT_TRUE(testenv::waitUntil([&] { got += socket.readAll(); return got.contains("hello /tunnel"); }, 3000));
}

TEST_F(ProxyChannel, ServiceLeftFromAnEarlierRunIsStoppedThroughThePipe)
{
    ASSERT_TRUE(ProcessStarter::sharedInstance().installHelper());
    // Started outside the supervisor, as by an earlier run of the program.
    const QString item = QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath);
    QProcess earlier;
    earlier.start(ProcessStarter::toolPath(), {"service", "1", kMac, "0", item, *ProcessMonitor::buildEncryptCode(kMac, "service")});
    ASSERT_TRUE(testenv::waitUntil([&] { return ProcessStarter::sharedInstance().isHelperProcessRunning(); }, 3000));
    const pid_t earlierPid = pid_t(earlier.processId());

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(start(request("tun")), launched());
    EXPECT_GE(timer.elapsed(), 1000); // a second of patience before the stop
    if (earlier.state() != QProcess::NotRunning)
        earlier.waitForFinished(1000);
    EXPECT_EQ(earlier.state(), QProcess::NotRunning);
    EXPECT_EQ(earlier.exitCode(), 0);
    EXPECT_TRUE(earlier.readAllStandardError().contains("STOP_PROXY received"));
    EXPECT_NE(hosttest::lockedPid(), earlierPid);
}

TEST_F(ProxyChannel, ServiceThatWillNotStopFailsTheStart)
{
    ASSERT_TRUE(ProcessStarter::sharedInstance().installHelper());
    const QString item = QStringLiteral("proxy*%1*%2*%3").arg(socksPort).arg(kMac, configPath);
    QProcess earlier;
    earlier.start(ProcessStarter::toolPath(), {"service", "1", kMac, "0", item, *ProcessMonitor::buildEncryptCode(kMac, "service")});
    ASSERT_TRUE(testenv::waitUntil([&] { return ProcessStarter::sharedInstance().isHelperProcessRunning(); }, 3000));
    // Its pipe is replaced by one that someone else reads: the command never reaches it.
    const QByteArray pipe = QFile::encodeName(ProcessStarter::pipePath());
    ::unlink(pipe.constData());
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(start(request("tun")), refusal("✗ Failed to launch kestro/Quorvix"));
    EXPECT_GE(timer.elapsed(), 3000);
    EXPECT_EQ(earlier.state(), QProcess::Running);
    EXPECT_FALSE(ZintraProxyPlugin::instance()->proxyIsRunning());
    ::close(reader);
    earlier.terminate();
    EXPECT_TRUE(earlier.waitForFinished(2000));
}
