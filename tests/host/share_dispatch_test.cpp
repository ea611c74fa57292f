// The DLNA and WebDAV methods in their own library: nothing of it is loaded
// until one of them is called, and a library that cannot be loaded makes the
// call fail with its reason. (test_host does not link the sharing code.)
#include "host_channel.h"
#include "host/share_dispatch.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

bool mapped(const QString &library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && QString::fromLatin1(maps.readAll()).contains(library);
}

} // namespace

TEST(ShareDispatch, TheSharingLibraryLoadsOnTheFirstSharingCall)
{
    hosttest::registerPlugin();
    const auto forget = qScopeGuard([] {
        qunsetenv("QUORVIX_SHARE_MODULE");
        host::ShareDispatch::_forgetForTests();
    });
    host::ShareDispatch::_forgetForTests();
    EXPECT_FALSE(mapped(QStringLiteral("libQuorvixShare.so")));
    EXPECT_FALSE(mapped(QStringLiteral("libmicrohttpd")));

    // A library that is not there: the call answers, with the reason.
    qputenv("QUORVIX_SHARE_MODULE", "/nonexistent/libQuorvixShare.so");
    const QVariantMap failed = hosttest::invoke("getWebdavServerStatus", QVariant()).toMap();
    EXPECT_EQ(failed.value("success"), QVariant(false));
    EXPECT_TRUE(failed.value("error").toString().contains("/nonexistent/libQuorvixShare.so")) << failed.value("error").toString().toStdString();

    // The library beside the program: its handler answers.
    qunsetenv("QUORVIX_SHARE_MODULE");
    host::ShareDispatch::_forgetForTests();
    const QVariantMap status = hosttest::invoke("getDLNAServerStatus", QVariant()).toMap();
    EXPECT_EQ(status.value("success"), QVariant(false)) << "no server runs";
    EXPECT_TRUE(status.contains("sharePath")) << "the DLNA handler's own reply";
    EXPECT_TRUE(mapped(QStringLiteral("libQuorvixShare.so")));
    EXPECT_TRUE(mapped(QStringLiteral("libmicrohttpd")));
}
