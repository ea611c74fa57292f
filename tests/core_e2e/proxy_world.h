#pragma once
// The proxy's callers together against the real host plug-in and the kestro
// stand-in: the control interface over loopback HTTP, the tray's menu, the
// control panel's connection flow and ProxyService itself; and what is true of
// the helper at rest (its process, its command line, its files, the system proxy).
#include "tests/core_e2e/real_host_test.h"

#include "engine/tray.h"
#include "engine/translations.h"
#include "host/platform/system_proxy_settings.h"
#include "screens/network_acceleration/subpages/control_panel_connection.h"
#include "services/http_server_service.h"
#include "services/proxy_service.h"
#include "services/system_tray_service.h"
#include "support/fake_host.h"
#include "utils/common_util.h"
#include "utils/server_core_manage.h"

#include <QDir>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <nlohmann/json.hpp>

#include <memory>
#include <unistd.h>

namespace e2e {

// The answer of a request made now, kept for later.
inline QCoro::Task<> keepAnswer(QCoro::Task<QVariantMap> request, QVariantMap *answer) { *answer = co_await std::move(request); }

// One request to the control interface, answered while the test goes on.
class RouteCall : public QObject {
public:
    RouteCall(quint16 port, const QByteArray &path)
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        connect(&m_socket, &QTcpSocket::connected, this, [this, port, path] {
            m_socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                           + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_reply += m_socket.readAll(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_done = true; });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                m_done = true;
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool done() const { return m_done; }
    int status() const { return m_reply.mid(9, 3).toInt(); }
    QByteArray body() const { return m_reply.mid(m_reply.indexOf("\r\n\r\n") + 4); }

private:
    QTcpSocket m_socket;
    QByteArray m_reply;
    bool m_done = false;
};

// A free loopback port from 7000 to 9999, none of those in taken: below the 10000
// and up that the other tests and scripts/run pick theirs from. The services here
// start and stop on theirs many times over most of a minute, and another test
// that took one between its probe and its listen (or the other way round) would
// fail a start that did nothing wrong.
inline int ownPort(const QList<int> &taken = {})
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int port = 7000 + int(QRandomGenerator::global()->bounded(3000));
        QTcpServer probe;
        if (!taken.contains(port) && probe.listen(QHostAddress::LocalHost, quint16(port)))
            return port;
    }
    return hosttest::freePort();
}

// The proxy's settings that its start carries to the helper.
struct ProxySettings {
    QString mode = QStringLiteral("tun");
    int socksPort = 0;
    int httpPort = 0;
    void apply() const
    {
        AppSetting::setUserStringConfig("proxyMode", mode);
        AppSetting::setUserIntConfig("socksPort", socksPort);
        AppSetting::setUserIntConfig("httpPort", httpPort);
    }
    std::string text() const { return QStringLiteral("%1 socks %2 http %3").arg(mode).arg(socksPort).arg(httpPort).toStdString(); }
};

class ProxyWorld : public RealHostTest {
public:
    void SetUp() override
    {
        RealHostTest::SetUp();
        // Slow starts and stops of the stand-in, changed between starts.
        timingFile = testenv::testRoot() + "/kestro_timing";
        hosttest::writeFile(timingFile, "");
        qputenv("KESTRO_TIMING_FILE", timingFile.toLocal8Bit());
        socksPort = ownPort();
        httpPort = ownPort({socksPort});
        settings.socksPort = socksPort;
        settings.httpPort = httpPort;
        settings.apply();
        ASSERT_TRUE(testenv::await(HttpServerService::instance().startServer()));
        testenv::await(SystemTrayService::instance().initialize());
        server = testenv::await(ServerCoreManager::getCurrentServer());
        panel = new ControlPanelConnection;
        panel->setServer(server);
    }
    void TearDown() override
    {
        // Whatever quickOwner() shortened goes back to the owner's own timings.
        ProxyLifecycle::setReconnectPauseMs(0);
        ProxyLifecycle::setPollIntervalMs(0);
        ProxyLifecycle::setSettleMs(0);
        ProxyLifecycle::setRecoverBoundMs(0);
        panel->release();
        testenv::await(HttpServerService::instance().stopServer());
        RealHostTest::TearDown();
        qunsetenv("KESTRO_TIMING_FILE");
        qunsetenv("KESTRO_LOCK_DELAY_MS");
    }

    // The owner's pauses, polls and settling shortened, so sequences of commands run
    // quickly; TearDown puts them back.
    static void quickOwner(int reconnectPauseMs, int pollIntervalMs, int settleMs)
    {
        ProxyLifecycle::setReconnectPauseMs(reconnectPauseMs);
        ProxyLifecycle::setPollIntervalMs(pollIntervalMs);
        ProxyLifecycle::setSettleMs(settleMs);
    }

    // Until nothing is under way and every caller has its answer.
    void settle(const std::function<bool()> &answered = [] { return true; }, int timeoutMs = 30000)
    {
        EXPECT_TRUE(testenv::waitUntil([&] { return ProxyService::instance().lifecycle().isIdle() && answered() && !panel->disconnectAnimating(); },
                                       timeoutMs));
        testenv::drainEvents();   // what the last answers posted
    }

    // The stand-in's next starts and stops take this long.
    void setTiming(int startMs, int stopMs) const
    {
        hosttest::writeFile(timingFile, QStringLiteral("start=%1 stop=%2").arg(startMs).arg(stopMs).toUtf8());
        // The start's delay also as the stand-in's older setting (the file wins).
        qputenv("KESTRO_LOCK_DELAY_MS", QByteArray::number(startMs));
    }

    std::unique_ptr<RouteCall> route(const char *path) const
    {
        return std::make_unique<RouteCall>(HttpServerService::instance().port(), QByteArray(path));
    }

    static QString trayLabel() { return engine::Tray::instance().menuItems().value(2).label; }
    static bool trayOffersStop() { return trayLabel() == engine::tr(QStringLiteral("system_tray.stop_proxy")); }

    // The stand-in's service processes, children of this process.
    static QList<pid_t> serviceProcesses()
    {
        QList<pid_t> found;
        const QString self = QString::number(::getpid());
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const pid_t pid = entry.toInt(&numeric);
            if (!numeric || hosttest::isZombie(pid))
                continue;
            const QString stat = hosttest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            const QStringList fields = stat.section(QLatin1Char(')'), -1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.value(1) != self)
                continue;
            const QStringList cmdline = hosttest::commandLine(pid);
            if (cmdline.value(0).endsWith(QStringLiteral("kestro")) && cmdline.value(1) == QLatin1String("service"))
                found.append(pid);
        }
        return found;
    }

    // The httpPort of the proxy configuration the helper reads, or 0.
    int configuredHttpPort(int socks) const
    {
        const QString path = CommonUtil::getMydataDirectory() + QStringLiteral("/proxy_config_%1.json").arg(socks);
        const auto plain = testenv::sm4DecryptText(hosttest::readFile(path), CommonUtil::getDeviceId());
        if (!plain)
            return 0;
        const auto doc = nlohmann::json::parse(plain->toStdString(), nullptr, false);
        return doc.is_object() && doc.contains("httpPort") && doc["httpPort"].is_number() ? doc["httpPort"].get<int>() : 0;
    }

    // Everything agrees with a proxy that is on (with these settings) or off.
    void expectAtRest(bool on, const ProxySettings &latest)
    {
        const QList<pid_t> services = serviceProcesses();
        EXPECT_LE(services.size(), 1);
        const pid_t locked = hosttest::lockedPid();
        const bool runs = locked > 0 && !hosttest::processGone(locked) && !hosttest::isZombie(locked);
        EXPECT_EQ(runs, on) << "the helper's service";
        EXPECT_EQ(!services.isEmpty(), on) << "a service process";
        EXPECT_EQ(ProxyService::instance().isRunning(), on) << "the app's state";
        EXPECT_EQ(trayOffersStop(), on) << "the tray menu: " << trayLabel().toStdString();
        EXPECT_EQ(engine::Tray::instance().iconPath(), SystemTrayService::iconFor(on));
        EXPECT_EQ(panel->state(), on ? ProxyConnectionState::connected : ProxyConnectionState::disconnected) << "the panel";
        const bool systemMode = latest.mode == QLatin1String("system") || latest.mode == QLatin1String("tunfix");
        EXPECT_EQ(SystemProxySettings::instance().enabledProxyCount() > 0, on && systemMode) << "the system proxy";
        if (on && runs) {
            const QString line = hosttest::commandLine(locked).join(QLatin1Char(' '));
            const QString item = QStringLiteral("%1*%2*").arg(latest.mode == QLatin1String("system") ? QStringLiteral("proxy") : QStringLiteral("tunproxy")).arg(latest.socksPort);
            EXPECT_TRUE(line.contains(QLatin1Char(' ') + item)) << line.toStdString() << " for " << latest.text();
            EXPECT_EQ(configuredHttpPort(latest.socksPort), latest.httpPort) << latest.text();
        }
        if (!on) {
            // The control interface agrees: nothing to stop.
            const auto stop = route("/api/proxy/stop");
            EXPECT_TRUE(testenv::waitUntil([&] { return stop->done(); }, 10000));
            EXPECT_EQ(stop->status(), 400) << stop->body().toStdString();
        }
    }

    QString timingFile;
    ProxySettings settings;
    ServerRecord server;
    ControlPanelConnection *panel = nullptr;
};

} // namespace e2e
