// Requests per second and p99 latency of the control interface on loopback,
// with the server on the UI thread's event loop (as in the app) and clients on
// their own threads; a 10 ms timer on the UI thread counts how often it fired,
// to show the loop kept serving timers under load.
#include "services/http_server_service.h"
#include "utils/appsetting.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

constexpr int kClients = 4;
constexpr int kRequestsPerClient = 5000;

// One keep-alive connection doing n sequential GETs; answers each latency in µs.
std::vector<double> runClient(quint16 port, QByteArray path, int n)
{
    std::vector<double> latencies;
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return latencies;
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    QElapsedTimer clock;
    for (int i = 0; i < n; ++i) {
        clock.start();
        socket.write(request);
        QByteArray got;
        int needed = -1;
        while (needed < 0 || got.size() < needed) {
            if (!socket.waitForReadyRead(2000))
                return latencies;
            got += socket.readAll();
            const int end = got.indexOf("\r\n\r\n");
            if (end >= 0 && needed < 0) {
                const int at = got.indexOf("Content-Length: ");
                needed = end + 4 + got.mid(at + 16, got.indexOf("\r\n", at) - at - 16).toInt();
            }
        }
        latencies.push_back(clock.nsecsElapsed() / 1000.0);
    }
    return latencies;
}

void BM_ControlInterface(benchmark::State &state, const char *path)
{
    HttpServerService &service = HttpServerService::instance();
    if (!QCoro::waitFor(service.startServer())) {
        state.SkipWithError("the server did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<std::vector<double>> results(kClients);
        std::vector<QThread *> threads;
        std::atomic<int> done{0};
        for (int c = 0; c < kClients; ++c) {
            threads.push_back(QThread::create([&, c] {
                results[c] = runClient(service.port(), path, kRequestsPerClient);
                ++done;
            }));
        }
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QElapsedTimer wall;
        wall.start();
        for (QThread *t : threads)
            t->start();
        while (done.load() < kClients)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = wall.nsecsElapsed() / 1e9;
        timer.stop();
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        std::vector<double> all;
        for (const auto &r : results)
            all.insert(all.end(), r.begin(), r.end());
        std::sort(all.begin(), all.end());
        if (all.size() < size_t(kClients * kRequestsPerClient)) {
            state.SkipWithError("some requests failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["requests_per_s"] = all.size() / seconds;
        state.counters["p50_ms"] = all[all.size() / 2] / 1000.0;
        state.counters["p99_ms"] = all[size_t(all.size() * 0.99)] / 1000.0;
        state.counters["ui_timer_ticks"] = ticks;
        state.counters["ui_timer_expected"] = seconds * 100.0;
    }
}

BENCHMARK_CAPTURE(BM_ControlInterface, pac, "/")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ControlInterface, health, "/health")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Never touch the user's own preferences.
    QTemporaryDir home;
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.path().toUtf8());
    QCoreApplication app(argc, argv);
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
