// SM4 text form of 1 MiB against OpenSSL's sm4-ecb on the same data (target: at
// most twice OpenSSL's time), and one "getNetworkStats" call (target: under 1 ms).
#include "engine/method_channel.h"
#include "engine/plugin_registry.h"
#include "host/sm4.h"
#include "host/platform/network_counters.h"
#include "host/zintra_proxy_plugin.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>

namespace {

const std::string &plainMiB()
{
    static const std::string data = [] {
        std::string s(1 << 20, '\0');
        std::mt19937 rng(7);
        for (char &c : s)
            c = char('a' + rng() % 26);
        return s;
    }();
    return data;
}

void BM_Sm4TextForm1MiB(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sm4::encryptText(plainMiB(), "device-1234"));
    state.SetBytesProcessed(state.iterations() * qint64(plainMiB().size()));
}

void BM_Sm4EcbOnly1MiB(benchmark::State &state)
{
    const sm4::Key key = sm4::textFormKey(*sm4::key16FromPassword("device-1234"));
    for (auto _ : state)
        benchmark::DoNotOptimize(sm4::encryptEcb(plainMiB(), key));
    state.SetBytesProcessed(state.iterations() * qint64(plainMiB().size()));
}

void BM_OpenSslSm4Ecb1MiB(benchmark::State &state)
{
    const sm4::Key key = sm4::textFormKey(*sm4::key16FromPassword("device-1234"));
    std::string out(plainMiB().size() + 16, '\0');
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n, reinterpret_cast<const unsigned char *>(plainMiB().data()),
                          int(plainMiB().size()));
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * qint64(plainMiB().size()));
}

void BM_GetNetworkStatistics(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(NetworkCounters::shared().getNetworkStatistics());
}

// The whole call as the app library makes it: encode, platform thread, reply.
void BM_GetNetworkStatsChannel(benchmark::State &state)
{
    static bool registered = false;
    if (!std::exchange(registered, true))
        ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistry::instance().registrarForPlugin("ZintraProxyPlugin"));
    engine::MethodChannel channel(QString::fromLatin1(ZintraProxyPlugin::kChannelName));
    const QVariantMap args{{"socksPort", 1089}, {"httpPort", 2026}};
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(channel.invokeMethod("getNetworkStats", args)));
}

} // namespace

BENCHMARK(BM_Sm4TextForm1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sm4EcbOnly1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSm4Ecb1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNetworkStatistics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetNetworkStatsChannel)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine::BinaryMessenger::instance().shutdown();
    return 0;
}
