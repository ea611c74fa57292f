// The server page's latency run with 1,000 residential entries on the page:
// the longest time the UI thread's event loop does not come round while the
// standard servers (on loopback) are measured one after another. Each result
// should repaint one badge; a rebuild of the tabs would show as a long stall.
#include "bench_root.h"
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/registry.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "services/auth_service.h"
#include "support/test_env.h"
#include "utils/appsetting.h"
#include "utils/dynamic_residential_manager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kResidentialEntries = 1000;
constexpr int kStandardServers = 20;

ServerSelectionPage *g_page = nullptr;

// Runs an event loop, as the app's own, until done() or the time-out: processEvents
// alone never deletes what deleteLater left, so replaced widgets would pile up.
void runLoopUntil(const std::function<bool()> &done, int timeoutMs, const std::function<void()> &eachTurn = {})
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

// The longest gap between two turns of the event loop from start() until done().
// start() runs in the first turn, so what was pending before it is not counted.
double longestStallMs(const std::function<void()> &start, const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 worst = 0;
    runLoopUntil([&] { return last >= 0 && done(); }, timeoutMs, [&] {
        if (last < 0) {
            clock.start();
            last = 0;
            start();
            return;
        }
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    return worst / 1e6;
}

void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    runLoopUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

void BM_LatencyRunStall(benchmark::State &state)
{
    QWidget *refresh = nullptr;
    std::vector<double> stalls;
    for (auto _ : state) {
        refresh = g_page->findChild<QWidget *>(QStringLiteral("refreshLatency"));
        if (!refresh) {
            state.SkipWithError("no refresh button");
            return;
        }
        const double ms = longestStallMs([&] { QTest::mouseClick(refresh, Qt::LeftButton, {}, refresh->rect().center()); },
                                         [] { return !g_page->isTesting(); }, 120000);
        if (g_page->isTesting() || g_page->latencies().isEmpty()) {
            state.SkipWithError("the run did not end");
            return;
        }
        state.counters["servers_measured"] = double(g_page->latencies().size());
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        pause(200);
    }
    std::sort(stalls.begin(), stalls.end());
    state.counters["longest_stall_ms"] = stalls.back();
    state.counters["median_stall_ms"] = stalls[stalls.size() / 2];
}

// For comparison: one rebuild of every tab, which is what a result cost before.
// The rotating-IP switch rebuilds them.
void BM_FullRebuild(benchmark::State &state)
{
    for (auto _ : state) {
        auto *rotating = g_page->findChild<QCheckBox *>(QStringLiteral("rotatingIpCheck"));
        if (!rotating) {
            state.SkipWithError("no rotating-IP switch");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        rotating->toggle();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        pause(50);
    }
}

// A tab change only shows another tab.
void BM_TabChange(benchmark::State &state)
{
    auto *tabs = g_page->findChild<QTabBar *>(QStringLiteral("serverTabBar"));
    for (auto _ : state) {
        QElapsedTimer since;
        // The change and the first frames of the new tab's entrance.
        const double ms = longestStallMs(
            [&] {
                since.start();
                tabs->setCurrentIndex(tabs->currentIndex() == 0 ? 1 : 0);
            },
            [&] { return since.elapsed() >= 150; }, 1000);
        state.SetIterationTime(ms / 1000.0);
        pause(600); // the entrance ends
    }
}

BENCHMARK(BM_LatencyRunStall)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRebuild)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabChange)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

QList<DynamicResidentialEntry> residentialEntries()
{
    QList<DynamicResidentialEntry> entries;
    for (int i = 0; i < kResidentialEntries; ++i) {
        const QString n = QString::number(i + 1);
        entries.append(DynamicResidentialEntry{
            {"id", QString::number(101000 + i)}, {"suf", "127.0.0.1"}, {"num", "1"}, {"noteName", "Entry " + n},
            {"displayName", "Entry " + n}, {"relayIndex", "2"}, {"relayHost", "127.0.0.1"}, {"relayPort", "1"},
            {"relayPortCount", "1"}, {"relayUser", "JP-" + n}, {"relayPass", "x"}, {"flag", "JP"}, {"sort", "2"}});
    }
    return entries;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    bench::usePrivateRoot(root);
    QApplication app(argc, argv);

    // Every standard server is the same loopback listener, which accepts at once.
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0))
        return 1;
    // Taken and closed, so that the pending queue never fills over many runs.
    QObject::connect(&listener, &QTcpServer::newConnection, [&listener] {
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    QStringList rows;
    for (int id = 1; id <= kStandardServers; ++id)
        rows.append(QStringLiteral("%1,127.0.0.1,1,S%1,S%1,0,1,1,4,0,0,%2").arg(id).arg(listener.serverPort()));
    AppSetting::setUserStringConfig(QStringLiteral("zorvsrvlists"), rows.join(QLatin1Char(';')));
    AppSetting::setUserIntConfig(QStringLiteral("kLastLatencyTest"), QDateTime::currentMSecsSinceEpoch());
    AppSetting::setUserIntConfig(QStringLiteral("firstSelectServer"), 1);
    AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), QStringLiteral("http://127.0.0.1:9"));
    testenv::await(DynamicResidentialManager::saveAll(residentialEntries()));

    auto translations = std::make_unique<TranslationController>();
    testenv::await(translations->initTranslations());
    engine::Registry::instance().put(std::move(translations));
    testenv::await(AuthService::instance().initialize());

    g_page = new ServerSelectionPage(QStringLiteral("101000"), [](std::optional<ServerRecord>, bool) {}, false);
    engine::AppHost::instance().runApp(g_page);
    QMainWindow *window = engine::AppHost::instance().window();
    window->resize(1000, 760);
    window->show();
    if (!testenv::waitUntil([] { return g_page->loadedOnce(); }, 30000))
        return 1;
    if (g_page->dynamicResidentialServers().size() < kResidentialEntries) {
        std::fprintf(stderr, "only %lld residential entries shown\n", qlonglong(g_page->dynamicResidentialServers().size()));
        return 1;
    }
    // The page's entrance animations end and what its first rebuilds replaced is
    // deleted, as the app's own loop would have done long before a click.
    pause(1500);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pause(200);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
