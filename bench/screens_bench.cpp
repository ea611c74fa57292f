// Click to connected: the control panel's status button clicked with the real
// host plug-in and the kestro stand-in in a private system root. The connect has
// one fixed wait: once a probe finds the SOCKS port open, the panel lets the
// service settle (kSettleAfterPortMs) before it shows connected; the host's start
// waits for the service's lock, not for a time. "port_open_ms" is the click to
// the port's first accepted connection (the host's start and the service's),
// "beyond_waits_ms" the click to connected less the settle that was seen to
// happen: the start, the pace of the probes and the drawing.
#include "bench_root.h"
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/plugin_registry.h"
#include "engine/registry.h"
#include "host/helper_control/process_starter.h"
#include "host/zintra_proxy_plugin.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "services/auth_service.h"
#include "services/proxy_service.h"
#include "support/test_env.h"
#include "utils/appsetting.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kSettleMs = ControlPanelPage::kSettleAfterPortMs;

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

ControlPanelPage *g_panel = nullptr;
int g_socksPort = 0;

void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ClickToConnected(benchmark::State &state)
{
    QWidget *button = g_panel->findChild<QWidget *>(QStringLiteral("statusButton"));
    std::vector<double> totals, portOpens, beyond;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        double portOpenMs = -1;
        click(button);
        const bool connected = testenv::waitUntil(
            [&] {
                if (portOpenMs < 0 && ProcessStarter::isPortInUse(g_socksPort))
                    portOpenMs = clock.nsecsElapsed() / 1e6;
                return g_panel->connectionState() == ProxyConnectionState::connected;
            },
            20000);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (!connected || portOpenMs < 0) {
            state.SkipWithError("no connection");
            return;
        }
        // Only a settle that happened is taken off: a panel that showed connected
        // sooner after the port opened has waits other than this benchmark knows.
        if (ms - portOpenMs < kSettleMs) {
            state.SkipWithError("connected less than the settle time after the port opened: the connect's waits changed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        totals.push_back(ms);
        portOpens.push_back(portOpenMs);
        beyond.push_back(ms - kSettleMs);
        // Disconnect, untimed, and let the old service go before the next start.
        click(button);
        testenv::waitUntil([] { return g_panel->connectionState() == ProxyConnectionState::disconnected; }, 10000);
        testenv::waitUntil([] { return !QFile::exists(qEnvironmentVariable("QUORVIX_SYSTEM_ROOT") + "/tmp/kestro_service.lock"); }, 3000);
        testenv::spin(500);
    }
    for (size_t i = 0; i < totals.size(); ++i)
        std::printf("click to connected: %.1f ms (port open at %.1f ms)\n", totals[i], portOpens[i]);
    state.counters["median_ms"] = median(totals);
    state.counters["worst_ms"] = *std::max_element(totals.begin(), totals.end());
    state.counters["port_open_ms"] = median(portOpens);
    state.counters["beyond_waits_ms"] = median(beyond);
    state.counters["worst_beyond_waits_ms"] = *std::max_element(beyond.begin(), beyond.end());
}

BENCHMARK(BM_ClickToConnected)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A private home and system root: the stand-in's lock, pipe and tool live there.
    QTemporaryDir root;
    bench::usePrivateRoot(root);
    QApplication app(argc, argv);
    // The host's info lines (a port check at every probe of this loop among them) are not the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));

    ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
    g_socksPort = freePort();
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), g_socksPort);
    AppSetting::setUserIntConfig(QStringLiteral("httpPort"), freePort());
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), freePort());
    AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
    AppSetting::setUserIntConfig(QStringLiteral("conectedCount"), 20);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QStringLiteral("http://127.0.0.1:9"));
    auto translations = std::make_unique<TranslationController>();
    testenv::await(translations->initTranslations());
    engine::Registry::instance().put(std::move(translations));
    testenv::await(AuthService::instance().initialize());

    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    QMainWindow *window = engine::AppHost::instance().window();
    window->resize(1000, 760);
    window->show();
    g_panel = page->findChild<ControlPanelPage *>();
    if (!g_panel || !testenv::waitUntil([] { return g_panel->loaded(); }, 10000))
        return 1;
    testenv::spin(300); // the first status probe
    // The first start installs the stand-in; that is a one-time cost, not the click's.
    click(g_panel->findChild<QWidget *>(QStringLiteral("statusButton")));
    testenv::waitUntil([] { return g_panel->connectionState() == ProxyConnectionState::connected; }, 20000);
    click(g_panel->findChild<QWidget *>(QStringLiteral("statusButton")));
    testenv::waitUntil([] { return g_panel->connectionState() == ProxyConnectionState::disconnected; }, 10000);
    testenv::spin(500);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    testenv::await(ProxyService::instance().stopProxy());
    return 0;
}
