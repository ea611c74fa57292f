// Click to connected: the control panel's status button clicked with the real
// host plug-in and the kestro stand-in in a private system root. The connect
// contains fixed waits (the host's start wait, the panel's settle time after the
// first good probe); "beyond_waits_ms" is what the click costs on top of them.
#include "bench_root.h"
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/plugin_registry.h"
#include "engine/registry.h"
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

// The host's wait after launching the service, and the panel's settle time.
constexpr double kPrescribedWaitMs = 500 + ControlPanelPage::kSettleAfterPortMs;

int freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

ControlPanelPage *g_panel = nullptr;

void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

void BM_ClickToConnected(benchmark::State &state)
{
    QWidget *button = g_panel->findChild<QWidget *>(QStringLiteral("statusButton"));
    std::vector<double> totals;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        click(button);
        if (!testenv::waitUntil([] { return g_panel->connectionState() == ProxyConnectionState::connected; }, 20000)) {
            state.SkipWithError("no connection");
            return;
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        state.SetIterationTime(ms / 1000.0);
        totals.push_back(ms);
        // Disconnect, untimed, and let the old service go before the next start.
        click(button);
        testenv::waitUntil([] { return g_panel->connectionState() == ProxyConnectionState::disconnected; }, 10000);
        testenv::waitUntil([] { return !QFile::exists(qEnvironmentVariable("QUORVIX_SYSTEM_ROOT") + "/tmp/kestro_service.lock"); }, 3000);
        testenv::spin(500);
    }
    for (double t : totals)
        std::printf("click to connected: %.1f ms\n", t);
    std::sort(totals.begin(), totals.end());
    state.counters["median_ms"] = totals[totals.size() / 2];
    state.counters["worst_ms"] = totals.back();
    state.counters["beyond_waits_ms"] = totals[totals.size() / 2] - kPrescribedWaitMs;
    state.counters["worst_beyond_waits_ms"] = totals.back() - kPrescribedWaitMs;
}

BENCHMARK(BM_ClickToConnected)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A private home and system root: the stand-in's lock, pipe and tool live there.
    QTemporaryDir root;
    bench::usePrivateRoot(root);
    QApplication app(argc, argv);

    ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), freePort());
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
