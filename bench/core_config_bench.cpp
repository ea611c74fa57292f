// Time to write the whole file set of one start ("Default.acl", the agent
// configuration, the proxy, TUN and start configurations, the three JSON files
// enciphered through the channel), with the rule database unpacked beforehand.
// The channel's far end is the SM4 handler of the core's tests, on the platform
// thread as in the app. Runs in a private temporary HOME.
#include "support/fake_host.h"

#include "engine/binary_messenger.h"
#include "utils/appsetting.h"
#include "utils/server_core_account.h"
#include "utils/server_core_manage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_BuildZintranConfig(benchmark::State &state)
{
    testenv::FakeHost host;
    // Signed out, with the account service's set-up done: no backend is involved here.
    CoreAccount::overrideForTests(CoreAccount::State{true, false, {}});
    host.answer(QStringLiteral("getDNSList"),
                testenv::FakeHost::Answer::of(QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("dnsEntries"), QVariantList{QStringLiteral("192.168.1.1")}}}));
    AppSetting::setUserBoolConfig(QStringLiteral("dns_remote_first"), false);
    AppSetting::setUserStringConfig(QStringLiteral("zorvserver"), QStringLiteral("20001"));
    QCoro::waitFor(ServerCoreManager::checkHttpRuleDataAndUnzip());
    for (auto _ : state) {
        const QString path = QCoro::waitFor(ServerCoreManager::buildZintranConfig());
        benchmark::DoNotOptimize(path);
    }
}
BENCHMARK(BM_BuildZintranConfig)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    char root[] = "/tmp/quorvix-core-bench-XXXXXX";
    if (!mkdtemp(root))
        return 1;
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR", "QUORVIX_SYSTEM_ROOT"}) {
        const QByteArray dir = QByteArray(root) + "/" + var;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        setenv(var, dir.constData(), 1);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine::BinaryMessenger::instance().shutdown();
    QDir(QString::fromLocal8Bit(root)).removeRecursively();
    return 0;
}
