// Every test process gets its own HOME, XDG folders and system root, so tests
// never touch the user's files and parallel tests never share a pipe, lock or port.
#include "support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QNetworkProxyFactory>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {
QString g_root;

void makePrivateRoot()
{
    char templ[] = "/tmp/quorvix-test-XXXXXX";
    const char *dir = mkdtemp(templ);
    if (!dir)
        std::abort();
    g_root = QString::fromLocal8Bit(dir);
    const auto sub = [](const char *name) {
        const QString path = g_root + "/" + name;
        QDir().mkpath(path);
        return path.toLocal8Bit();
    };
    setenv("HOME", sub("home").constData(), 1);
    setenv("XDG_CONFIG_HOME", sub("home/.config").constData(), 1);
    setenv("XDG_DATA_HOME", sub("home/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", sub("home/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", sub("runtime").constData(), 1);
    setenv("TMPDIR", sub("tmp").constData(), 1);
    setenv("QUORVIX_SYSTEM_ROOT", sub("system").constData(), 1);
    QFile::setPermissions(g_root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Built-in outside addresses point at a closed loopback port; tests set the ones they serve.
    setenv("QUORVIX_ENDPOINTS_OFFLINE", "1", 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Tests reach loopback only: no proxy from the environment may interfere.
    for (const char *var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(var);
}
} // namespace

QString testenv::testRoot() { return g_root; }

int main(int argc, char **argv)
{
    makePrivateRoot();
    QApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!getenv("QUORVIX_KEEP_TEST_DIR"))
        QDir(g_root).removeRecursively();
    return rc;
}
