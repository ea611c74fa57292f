#include "engine/notifications.h"

#include <QCoro/QCoroTask>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct RecordingSink : engine::NotificationSink {
    QList<engine::PostedNotification> posts;
    bool grant = true;
    int permissionRequests = 0;
    bool requestPermissions(const engine::PermissionRequest &) override
    {
        ++permissionRequests;
        return grant;
    }
    bool post(const engine::PostedNotification &n) override
    {
        posts << n;
        return true;
    }
};

TEST(LocalNotifications, ASinkRecordsPostsAndTapsReachTheCallback)
{
    auto &notifications = engine::LocalNotifications::instance();
    RecordingSink sink;
    notifications.setSink(&sink);
    QStringList taps;
    EXPECT_TRUE(QCoro::waitFor(notifications.initialize({}, [&](const QString &p) { taps << p; })));
    // Set-up asks nothing unless told to.
    EXPECT_EQ(sink.permissionRequests, 0);

    sink.grant = false;
    EXPECT_FALSE(QCoro::waitFor(notifications.requestPermissions()));
    EXPECT_TRUE(QCoro::waitFor(notifications.show(42, "Quorvix", "Notice text", "notice")));
    ASSERT_EQ(sink.posts.size(), 1);
    EXPECT_EQ(sink.posts[0].id, 42);
    EXPECT_EQ(sink.posts[0].title, QStringLiteral("Quorvix"));
    EXPECT_EQ(sink.posts[0].body, QStringLiteral("Notice text"));
    EXPECT_EQ(sink.posts[0].payload, QStringLiteral("notice"));
    EXPECT_TRUE(sink.posts[0].presentation.alert && sink.posts[0].presentation.sound && sink.posts[0].presentation.badge);

    notifications.notificationTapped("notice");
    EXPECT_EQ(taps, QStringList{"notice"});
    notifications.setSink(nullptr);
}

TEST(LocalNotifications, WithoutASessionBusEverythingFailsQuietly)
{
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto &notifications = engine::LocalNotifications::instance();
    notifications.setSink(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(QCoro::waitFor(notifications.initialize({}, {})));
    EXPECT_FALSE(QCoro::waitFor(notifications.requestPermissions()));
    EXPECT_FALSE(QCoro::waitFor(notifications.show(1, "t", "b", "p")));
    EXPECT_FALSE(QCoro::waitFor(notifications.show(2, "t", "b", "p")));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

} // namespace
