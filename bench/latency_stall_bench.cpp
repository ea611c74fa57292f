// The server page with 1,000 residential entries: the longest time the UI
// thread's event loop does not come round (longest_stall_ms) during each action
// a user takes there. The latency run measures the standard servers (on
// loopback) one after another, each result repainting one badge; a tap moves
// the check mark; the rotating-IP switch stores its value; a residential add
// (one entry, a pool-1 save of 1,000, and pool 2 at its cap) and a delete go through the
// allocation dialog and the delete question, and reload the residential grid.
// It builds against older trees too, whose grids are made of buttons.
#include "bench_root.h"
#include "stall_clock.h"
#include "controllers/translation_controller.h"
#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/registry.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "services/auth_service.h"
#include "support/test_env.h"
#include "utils/appsetting.h"
#include "utils/dynamic_residential_manager.h"
#include "utils/location_data_manager_ventra.h"

#if __has_include("screens/network_acceleration/subpages/server_selection_grid.h")
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#define QUORVIX_BENCH_PAINTED_GRID 1
#endif

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using bench::longestStallMs;
using bench::pause;
using bench::reportStalls;
using bench::settledAfter;

constexpr int kResidentialEntries = 1000;
constexpr int kStandardServers = 20;

ServerSelectionPage *g_page = nullptr;

template <typename T = QWidget>
T *findShown(const QString &name)
{
    for (T *w : engine::AppHost::instance().window()->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QAbstractButton *dialogButton(const QString &text)
{
    for (auto *b : engine::AppHost::instance().window()->findChildren<QAbstractButton *>(QStringLiteral("simpleDialogButton")))
        if (b->text() == text && b->isVisible())
            return b;
    return nullptr;
}

void click(QWidget *widget, QPoint at = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// A tap on a residential cell, or on its delete button.
bool tapResidential(const QString &id, bool deleteButton)
{
#ifdef QUORVIX_BENCH_PAINTED_GRID
    ServerSelectionGrid *grid = g_page->grid(QStringLiteral("dynamicResidentialGrid"));
    const QRect where = !grid ? QRect() : deleteButton ? grid->deleteButtonRect(id) : grid->cellRect(id);
    if (where.isEmpty())
        return false;
    click(grid, where.center());
    return true;
#else
    QWidget *button = g_page->findChild<QWidget *>((deleteButton ? QStringLiteral("deleteDynamic_") : QStringLiteral("serverCell_")) + id);
    if (!button)
        return false;
    click(button);
    return true;
#endif
}

void showResidentialTab()
{
    auto *tabs = g_page->findChild<QTabBar *>(QStringLiteral("serverTabBar"));
    if (tabs->currentIndex() != 0)
        tabs->setCurrentIndex(0);
    pause(700);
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
        const double ms = longestStallMs([&] { click(refresh); }, [] { return !g_page->isTesting(); }, 120000);
        if (g_page->isTesting() || g_page->latencies().isEmpty()) {
            state.SkipWithError("the run did not end");
            return;
        }
        state.counters["servers_measured"] = double(g_page->latencies().size());
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        pause(200);
    }
    reportStalls(state, stalls);
}

// A tap on a residential cell, the check mark moving there from the cell tapped before.
void BM_TapStall(benchmark::State &state)
{
    showResidentialTab();
    std::vector<double> stalls;
    int turn = 0;
    for (auto _ : state) {
        const QString id = QString::number(101000 + (turn++ % 2 == 0 ? 10 : 11));
        bool tapped = false;
        QElapsedTimer since;
        const double ms = longestStallMs(
            [&] {
                since.start();
                tapped = tapResidential(id, false);
            },
            [&] { return since.isValid() && since.elapsed() >= 120; }, 5000);
        if (!tapped || g_page->selectedId() != id) {
            state.SkipWithError("the tap selected nothing");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        pause(100);
    }
    reportStalls(state, stalls);
}

void BM_RotatingSwitchStall(benchmark::State &state)
{
    showResidentialTab();
    std::vector<double> stalls;
    for (auto _ : state) {
        auto *rotating = findShown<QCheckBox>(QStringLiteral("rotatingIpCheck"));
        if (!rotating) {
            state.SkipWithError("no rotating-IP switch");
            return;
        }
        QElapsedTimer since;
        const double ms = longestStallMs(
            [&] {
                since.start();
                rotating->click();
            },
            [&] { return since.isValid() && since.elapsed() >= 100; }, 5000);
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        pause(100);
    }
    reportStalls(state, stalls);
}

// The allocation dialog opened from the add cell, its pool-1 tab ready with count
// entries to save; false when it did not open.
bool openAllocation(int count)
{
    QWidget *add = findShown(QStringLiteral("addDynamicResidential"));
    if (!add)
        return false;
    click(add);
    if (!testenv::waitUntil([] { return findShown(QStringLiteral("pool1Save")) != nullptr; }, 40000))
        return false;
    auto *field = findShown<QLineEdit>(QStringLiteral("pool1Count"));
    if (!field)
        return false;
    field->setText(QString::number(count));
    pause(100);
    return true;
}

// Save in the allocation dialog, until the page shows the new entries.
void allocationSaveStall(benchmark::State &state, int count)
{
    showResidentialTab();
    std::vector<double> stalls;
    for (auto _ : state) {
        state.PauseTiming();
        const qsizetype before = g_page->dynamicResidentialServers().size();
        const bool ready = openAllocation(count);
        state.ResumeTiming();
        if (!ready) {
            state.SkipWithError("the allocation dialog did not open");
            return;
        }
        QWidget *save = findShown(QStringLiteral("pool1Save"));
        const double ms = longestStallMs(
            [&] { click(save); },
            settledAfter([&] { return g_page->dynamicResidentialServers().size() == before + count && engine::Dialogs::openCount() == 0; },
                         100),
            600000);
        if (g_page->dynamicResidentialServers().size() != before + count) {
            state.SkipWithError("the entries were not shown");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pause(300);
        state.ResumeTiming();
    }
    reportStalls(state, stalls);
}

void BM_ResidentialAddStall(benchmark::State &state) { allocationSaveStall(state, 1); }

// The newest entry's delete button, and "delete this one" in the question it asks.
void BM_ResidentialDeleteStall(benchmark::State &state)
{
    showResidentialTab();
    std::vector<double> stalls;
    for (auto _ : state) {
        const ServerList &list = g_page->dynamicResidentialServers();
        const qsizetype before = list.size();
        const QString id = list.isEmpty() ? QString() : list.first().value(QStringLiteral("id")).toString();
        const QString current = engine::tr(QStringLiteral("serverselectionpage.delete_current"));
        if (id.isEmpty() || !tapResidential(id, true)
            || !testenv::waitUntil([&] { return dialogButton(current) != nullptr; }, 5000)) {
            state.SkipWithError("no delete question");
            return;
        }
        QAbstractButton *confirm = dialogButton(current);
        const double ms = longestStallMs([&] { click(confirm); },
                                         settledAfter([&] { return g_page->dynamicResidentialServers().size() == before - 1; }, 100), 60000);
        if (g_page->dynamicResidentialServers().size() != before - 1) {
            state.SkipWithError("the entry was not removed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pause(300);
    }
    reportStalls(state, stalls);
}

// Last: it leaves 1,000 entries more on the page.
void BM_Pool1SaveOf1000Stall(benchmark::State &state) { allocationSaveStall(state, 1000); }

// Pool 2 with 200,000 slots reported and 200,000 typed: Save adds as many entries
// as one Save may, and the page shows them.
void BM_Pool2SaveAtItsCapStall(benchmark::State &state)
{
    showResidentialTab();
    std::vector<double> stalls;
    for (auto _ : state) {
        state.PauseTiming();
        const qsizetype before = g_page->dynamicResidentialServers().size();
        QWidget *add = findShown(QStringLiteral("addDynamicResidential"));
        if (add)
            click(add);
        QTabBar *tabs = nullptr;
        if (!add || !testenv::waitUntil([&] { return (tabs = findShown<QTabBar>(QStringLiteral("allocationTabs"))) != nullptr; }, 40000)) {
            state.SkipWithError("the allocation dialog did not open");
            return;
        }
        tabs->setCurrentIndex(1);
        QLineEdit *field = nullptr;
        if (!testenv::waitUntil([&] {
                QWidget *save = findShown(QStringLiteral("pool2Save"));
                return save && save->isEnabled() && (field = findShown<QLineEdit>(QStringLiteral("pool2Count"))) != nullptr;
            }, 40000)) {
            state.SkipWithError("pool 2 did not load");
            return;
        }
        field->clear();
        QTest::keyClicks(field, QStringLiteral("200000"));
        pause(100);
        QWidget *save = findShown(QStringLiteral("pool2Save"));
        state.ResumeTiming();
        const double ms = longestStallMs(
            [&] { click(save); },
            settledAfter([&] { return g_page->dynamicResidentialServers().size() > before && engine::Dialogs::openCount() == 0; }, 100),
            600000);
        state.counters["entries_added"] = double(g_page->dynamicResidentialServers().size() - before);
        state.SetIterationTime(ms / 1000.0);
        stalls.push_back(ms);
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        pause(300);
        state.ResumeTiming();
    }
    reportStalls(state, stalls);
}

// A tab change only shows another tab.
void BM_TabChange(benchmark::State &state)
{
    auto *tabs = g_page->findChild<QTabBar *>(QStringLiteral("serverTabBar"));
    std::vector<double> stalls;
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
        stalls.push_back(ms);
        pause(600); // the entrance ends
    }
    reportStalls(state, stalls);
}

BENCHMARK(BM_LatencyRunStall)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabChange)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapStall)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotatingSwitchStall)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentialAddStall)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentialDeleteStall)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool1SaveOf1000Stall)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool2SaveAtItsCapStall)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
    // Pool 2's day cache: one country with 200,000 slots.
    {
        QFile cache(LocationDataManagerVentra::_getLocalFilePath());
        QDir().mkpath(QFileInfo(cache).absolutePath());
        if (!cache.open(QIODevice::WriteOnly) || cache.write(R"({"JP": 200000})") < 0)
            return 1;
        cache.close();
        AppSetting::setUserIntConfig(QStringLiteral("location_data_ventra_last_update_timestamp"), QDateTime::currentMSecsSinceEpoch());
        AppSetting::setUserStringConfig(QStringLiteral("lastDynamicResidentialCountry"), QStringLiteral("JP"));
    }

    auto translations = std::make_unique<TranslationController>();
    testenv::await(translations->initTranslations());
    engine::Registry::instance().put(std::move(translations));
    testenv::await(AuthService::instance().initialize());

    g_page = new ServerSelectionPage(QStringLiteral("101000"), [](std::optional<ServerRecord>, bool) {}, false);
    engine::AppHost::instance().runApp(g_page);
    QMainWindow *window = engine::AppHost::instance().window();
    window->resize(1000, 760);
    window->show();
    if (!testenv::waitUntil([] { return g_page->loadedOnce(); }, 60000))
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
