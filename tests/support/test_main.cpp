// Every test gets its own HOME, XDG folders and system root, a fresh preference
// store and registry, and no windows left over from the test before it: each
// test passes alone, run whole, shuffled or repeated, and parallel test
// processes never share a pipe, lock or port.
#include "support/test_env.h"
#include "support/test_isolation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkProxyFactory>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {
QString g_root;

void makeProcessRoot()
{
    char templ[] = "/tmp/quorvix-test-XXXXXX";
    const char *dir = mkdtemp(templ);
    if (!dir)
        std::abort();
    g_root = QString::fromLocal8Bit(dir);
    // Built-in outside addresses point at a closed loopback port; tests set the ones they serve.
    setenv("QUORVIX_ENDPOINTS_OFFLINE", "1", 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Tests reach loopback only: no proxy from the environment may interfere.
    for (const char *var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(var);
}

// Resets the shared state before each test and clears what the test left after it.
class IsolationListener : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo &) override { testenv::beginIsolatedTest(g_root); }
    void OnTestEnd(const testing::TestInfo &) override { testenv::endIsolatedTest(); }
};
} // namespace

QString testenv::testRoot() { return testenv::currentTestRoot(); }

QString testenv::sourceDir()
{
    QFile file(binDir() + QStringLiteral("/quorvix_source_dir"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

int main(int argc, char **argv)
{
    makeProcessRoot();
    // The application object reads its environment once: give it a first root
    // so start-up state never lands in the user's folders.
    testenv::beginIsolatedTest(g_root);
    QApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new IsolationListener);
    const int rc = RUN_ALL_TESTS();
    testenv::endIsolatedTest();
    // Work a test started (a poll with its deadline, a time-out) may still wait
    // when the last test ends. Under the leak checker the program lets it end,
    // so that what is reported is memory nothing would ever free.
    const bool ranTests = !GTEST_FLAG_GET(list_tests);
    if (const int settleMs = qEnvironmentVariableIntValue("QUORVIX_TEST_SETTLE_MS"); settleMs > 0 && ranTests) {
        testenv::spin(settleMs);
        testenv::endIsolatedTest();
    }
    if (!getenv("QUORVIX_KEEP_TEST_DIR"))
        QDir(g_root).removeRecursively();
    return rc;
}
