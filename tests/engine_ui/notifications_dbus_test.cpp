// The desktop backend against a private session bus with a stand-in notification
// service, so the real Notify and ActionInvoked traffic is exercised.
#include "engine/notifications.h"
#include "support/test_env.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        uint replacesId;
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Call> calls;
    uint nextId = 100;
    QStringList capabilities = {"actions", "body"};

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        calls.append({replacesId, summary, body, actions, hints});
        return replacesId ? replacesId : nextId++;
    }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = "test";
        version = "1";
        specVersion = "1.2";
        return "fake";
    }
};

class PrivateSessionBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        const QString socket = testenv::testRoot() + "/runtime/test-bus";
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + socket});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        ASSERT_TRUE(testenv::waitUntil([&] { return daemon.canReadLine(); }, 5000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);

        server = QDBusConnection::connectToBus(address, "fake-notification-server");
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
    }
    void TearDown() override
    {
        if (daemon.state() != QProcess::NotRunning) {
            QDBusConnection::disconnectFromBus("fake-notification-server");
            daemon.terminate();
            daemon.waitForFinished(3000);
        }
    }

    void invokeAction(uint serverId, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "ActionInvoked");
        signal << serverId << action;
        server.send(signal);
    }

    QProcess daemon;
    QString address;
    QDBusConnection server{QString()};
    FakeNotificationServer fake;
};

TEST_F(PrivateSessionBus, PostsReachTheServiceAndTapsBringThePayloadBack)
{
    auto &notifications = engine::LocalNotifications::instance();
    QStringList taps;
    EXPECT_TRUE(QCoro::waitFor(notifications.initialize({}, [&](const QString &p) { taps << p; })));
    EXPECT_TRUE(QCoro::waitFor(notifications.requestPermissions()));

    EXPECT_TRUE(QCoro::waitFor(notifications.show(7, "Quorvix", "Notice text", "notice")));
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0].summary, QStringLiteral("Quorvix"));
    EXPECT_EQ(fake.calls[0].body, QStringLiteral("Notice text"));
    EXPECT_EQ(fake.calls[0].replacesId, 0u);
    EXPECT_TRUE(fake.calls[0].actions.contains("default"));
    EXPECT_FALSE(fake.calls[0].hints.value("suppress-sound").toBool());

    // The same id replaces the earlier notification.
    EXPECT_TRUE(QCoro::waitFor(notifications.show(7, "Quorvix", "Second", "second", {true, false, true})));
    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[1].replacesId, 100u);
    EXPECT_TRUE(fake.calls[1].hints.value("suppress-sound").toBool());

    invokeAction(999, "default"); // not ours
    invokeAction(100, "other");   // not a tap on the body
    invokeAction(100, "default");
    EXPECT_TRUE(testenv::waitUntil([&] { return !taps.isEmpty(); }, 3000));
    testenv::spin(100);   // a fixed quiet window: a tap not ours would land in it
    EXPECT_EQ(taps, QStringList{"second"});
}

// A body is text: escaped for a server that reads markup in bodies, as it is for one
// that does not. The server is asked at each post.
TEST_F(PrivateSessionBus, BodyIsEscapedExactlyWhenTheServerReadsMarkup)
{
    auto &notifications = engine::LocalNotifications::instance();
    EXPECT_TRUE(QCoro::waitFor(notifications.initialize({}, {})));
    const QString notice = QStringLiteral("Tom & Jerry: <b>50% off</b> > today <a href=\"http://x\">now</a>");

    fake.capabilities = QStringList{"actions", "body", "body-markup", "body-hyperlinks"};
    EXPECT_TRUE(QCoro::waitFor(notifications.show(1, "Quorvix <b>", notice, "notice")));
    fake.capabilities = QStringList{"actions", "body"};
    EXPECT_TRUE(QCoro::waitFor(notifications.show(2, "Quorvix <b>", notice, "notice")));

    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[0].body.toStdString(),
              "Tom &amp; Jerry: &lt;b&gt;50% off&lt;/b&gt; &gt; today &lt;a href=\"http://x\"&gt;now&lt;/a&gt;");
    EXPECT_EQ(fake.calls[1].body, notice);
    // The summary is never markup.
    EXPECT_EQ(fake.calls[0].summary, QStringLiteral("Quorvix <b>"));
}

} // namespace

#include "notifications_dbus_test.moc"
