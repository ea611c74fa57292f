// The speed test against a loopback file server, directly and through a
// loopback SOCKS5 server.
#include "toolbox_support.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/translations.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_socks5_server.h"
#include "screens/network_acceleration/subpages/tools/network_speed_test_dialog.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <utility>
#include <gtest/gtest.h>

using toolbox::tr;

namespace {


struct SpeedTest {
    ScriptedHost host;
    fakes::FakeHttpServer files;
    NetworkSpeedTestDialog *dialog = nullptr;

    explicit SpeedTest(bool proxyRunning)
    {
        EXPECT_TRUE(files.listen());
        files.setHandler([](const fakes::FakeRequest &request) {
            if (request.path == QLatin1String("/missing.bin"))
                return fakes::FakeResponse::text("gone", 404);
            fakes::FakeResponse reply;
            reply.contentType = "application/octet-stream";
            reply.body = QByteArray(2 * 1024 * 1024, 'x');
            return reply;
        });
        AppSetting::setUserStringConfig("speedTestUrl", files.url("/test.bin"));
        screens::setUpApp();
        screens::window();
        host.answer("getProxyStats", QVariantMap{{"success", true}});
        if (proxyRunning)
            testenv::await(ProxyService::instance().getProxyStats());
        else
            testenv::await(ProxyService::instance().stopProxy());
    }
    void open()
    {
        dialog = new NetworkSpeedTestDialog;
        engine::Dialogs::show(dialog);
        testenv::drainEvents();
    }
    void start() { screens::click(dialog->findChild<QPushButton *>("speedTestStart")); }
    bool waitIdle(int ms = 20000)
    {
        return testenv::waitUntil([&] { return !dialog->isTesting(); }, ms);
    }
    QWidget *child(const char *name) { return dialog->findChild<QWidget *>(name); }
};

// A file server that sends all but the last bytes of its body at once and the rest
// only when released, with or without a Content-Length.
class HeldTailServer : public QTcpServer {
public:
    HeldTailServer(qint64 size, qint64 tail, bool withLength) : m_size(size), m_tail(tail), m_withLength(withLength)
    {
        setProxy(QNetworkProxy::NoProxy);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
                    if (m_withLength)
                        head += "Content-Length: " + QByteArray::number(m_size) + "\r\n";
                    socket->write(head + "\r\n" + QByteArray(m_size - m_tail, 'x'));
                    m_held.append(socket);
                    ++m_requests;
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/test.bin").arg(serverPort()); }
    int requests() const { return m_requests; }
    // Every held download's client has closed its end.
    bool clientsLeft() const
    {
        for (const QPointer<QTcpSocket> &socket : m_held)
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                return false;
        return true;
    }
    // Ends the held downloads without their last bytes.
    void cut()
    {
        for (const QPointer<QTcpSocket> &socket : std::exchange(m_held, {}))
            if (socket)
                socket->disconnectFromHost();
    }
    void release()
    {
        for (const QPointer<QTcpSocket> &socket : std::exchange(m_held, {})) {
            if (!socket)
                continue;
            socket->write(QByteArray(m_tail, 'x'));
            socket->disconnectFromHost();
        }
    }

private:
    qint64 m_size, m_tail;
    bool m_withLength;
    QList<QPointer<QTcpSocket>> m_held;
    int m_requests = 0;
};

} // namespace

// At 99.9 % the rows move on, but the run, and Start, wait for the download's real end;
// the proxy row offers Stop only once its step has a handle to stop. The body arrives
// within Qt's 100 ms progress interval and then stalls, so only per-chunk progress sees 99.9 %.
TEST(SpeedTest, TheRunEndsWithTheDownloadNotAtItsLastPercent)
{
    SpeedTest t(true);
    HeldTailServer files(1000000, 500, true);
    ASSERT_TRUE(files.listen(QHostAddress::LocalHost));
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    AppSetting::setUserStringConfig("speedTestUrl", files.url());
    AppSetting::setUserStringConfig("listenHost", "127.0.0.1");
    AppSetting::setUserIntConfig("socksPort", socks.port());
    t.open();
    auto *start = t.dialog->findChild<QPushButton *>("speedTestStart");
    QWidget *proxyRow = t.child("speedProxyRow");
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->statusText() == tr("network_acceleration.speed_test.testing_proxy"); }, 20000));
    testenv::spin(200);   // a fixed quiet window: an early end would land in it
    EXPECT_TRUE(t.dialog->isTesting());
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(proxyRow->isVisible());
    EXPECT_FALSE(proxyRow->findChild<QPushButton *>("speedRowStop")->isVisible());
    EXPECT_EQ(files.requests(), 1);

    files.release();
    ASSERT_TRUE(testenv::waitUntil([&] { return files.requests() == 2; }, 20000));
    testenv::spin(200);   // a fixed quiet window: an early end would land in it
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(t.dialog->isTestCompleted());
    files.release();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->isTestCompleted(); }, 20000));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_GT(t.dialog->proxySpeed(), 0.0);
    EXPECT_TRUE(t.dialog->errorMessage().isEmpty());
}

TEST(SpeedTest, ADownloadWithoutContentLengthIsMeasured)
{
    SpeedTest t(false);
    HeldTailServer files(300000, 1000, false);
    ASSERT_TRUE(files.listen(QHostAddress::LocalHost));
    AppSetting::setUserStringConfig("speedTestUrl", files.url());
    t.open();
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return files.requests() == 1; }, 20000));
    testenv::spin(100);   // a fixed quiet window: an early end would land in it
    EXPECT_TRUE(t.dialog->isTesting());
    files.release();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->isTestCompleted(); }, 20000));
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_TRUE(t.dialog->errorMessage().isEmpty());
    EXPECT_EQ(t.dialog->statusText(), tr("network_acceleration.speed_test.test_complete"));
}

TEST(SpeedTest, WithoutTheProxyOnlyTheDirectStepRuns)
{
    SpeedTest t(false);
    t.open();
    EXPECT_EQ(t.dialog->findChild<QLineEdit *>("speedTestUrl")->text(), t.files.url("/test.bin"));
    EXPECT_TRUE(toolbox::textOf(t.dialog, "speedTestBadge").endsWith(tr("network_acceleration.speed_test.proxy_disabled")));
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->isTestCompleted(); }, 20000));
    ASSERT_TRUE(t.waitIdle());
    testenv::drainEvents();
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_TRUE(t.child("speedTestResults")->isVisible());
    EXPECT_FALSE(t.child("speedProxyResult")->isVisible());
    EXPECT_TRUE(t.dialog->errorMessage().isEmpty());
    EXPECT_EQ(t.dialog->statusText(), tr("network_acceleration.speed_test.test_complete"));
    ASSERT_EQ(t.files.requestCount(), 1);
    EXPECT_TRUE(t.files.requests()[0].headers.value("user-agent").startsWith("Mozilla/5.0 (Macintosh"));
}

TEST(SpeedTest, WithTheProxyBothStepsRunAndTheComparisonShows)
{
    SpeedTest t(true);
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    AppSetting::setUserStringConfig("listenHost", "127.0.0.1");
    AppSetting::setUserIntConfig("socksPort", socks.port());
    t.open();
    EXPECT_TRUE(toolbox::textOf(t.dialog, "speedTestBadge").endsWith(tr("network_acceleration.speed_test.proxy_enabled")));
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.files.requestCount() == 2 && t.dialog->isTestCompleted(); }, 30000));
    testenv::spin(300);   // a fixed quiet window: a second request through the proxy would come in it
    EXPECT_EQ(socks.requestCount(), 1);
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_GT(t.dialog->proxySpeed(), 0.0);
    EXPECT_TRUE(t.child("speedProxyResult")->isVisible());
    EXPECT_TRUE(t.child("speedCompare")->isVisible());
    const bool faster = t.dialog->proxySpeed() > t.dialog->directSpeed();
    const QString line = toolbox::textOf(t.dialog, "speedCompareLine");
    const QString key = faster ? "network_acceleration.speed_test.proxy_faster" : "network_acceleration.speed_test.proxy_slower";
    EXPECT_TRUE(line.contains(tr(key.toLatin1().constData()).section("{percent}", 0, 0))) << line.toStdString();
    EXPECT_FALSE(line.contains("{percent}"));
}

TEST(SpeedTest, ADirectFailureShowsTheErrorAndNoResults)
{
    const char *addresses[] = {"/missing.bin", "not a url"};
    for (const char *address : addresses) {
        SpeedTest t(true);
        t.open();
        const QString url = address[0] == '/' ? t.files.url(address) : QString::fromLatin1(address);
        t.dialog->findChild<QLineEdit *>("speedTestUrl")->setText(url);
        t.start();
        ASSERT_TRUE(t.waitIdle()) << address;
        EXPECT_TRUE(t.dialog->errorMessage().startsWith(tr("network_acceleration.speed_test.error_direct").section("{error}", 0, 0)))
            << t.dialog->errorMessage().toStdString();
        EXPECT_FALSE(t.dialog->isTestCompleted());
        EXPECT_FALSE(t.child("speedTestResults")->isVisible());
        EXPECT_TRUE(t.child("speedTestError")->isVisible());
        engine::Dialogs::close(t.dialog);
        testenv::drainEvents();
    }
}

TEST(SpeedTest, AProxyFailureShowsTheErrorAndTheResults)
{
    SpeedTest t(true);
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    AppSetting::setUserIntConfig("socksPort", gone.serverPort());
    gone.close();
    t.open();
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return !t.dialog->errorMessage().isEmpty(); }, 20000));
    ASSERT_TRUE(t.waitIdle());
    EXPECT_TRUE(t.dialog->errorMessage().startsWith(tr("network_acceleration.speed_test.error_proxy").section("{error}", 0, 0)));
    EXPECT_TRUE(t.dialog->isTestCompleted());
    EXPECT_TRUE(t.child("speedTestResults")->isVisible());
    EXPECT_TRUE(t.child("speedTestError")->isVisible());
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_DOUBLE_EQ(t.dialog->proxySpeed(), 0.0);
}

// A proxy download cut short after most of its bytes had come: the error shows, and
// neither a proxy speed nor a comparison beside it, for a part measures nothing.
TEST(SpeedTest, AProxyDownloadCutShortShowsTheErrorAndNoProxySpeed)
{
    SpeedTest t(true);
    HeldTailServer cut(2 * 1024 * 1024, 1000, true);
    ASSERT_TRUE(cut.listen(QHostAddress::LocalHost));
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    socks.setRoute("127.0.0.1", t.files.port(), quint16(cut.serverPort()));
    AppSetting::setUserStringConfig("listenHost", "127.0.0.1");
    AppSetting::setUserIntConfig("socksPort", socks.port());
    t.open();
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return cut.requests() == 1 && t.dialog->proxySpeed() > 0; }, 20000));
    cut.cut();
    ASSERT_TRUE(t.waitIdle());
    EXPECT_TRUE(t.dialog->errorMessage().startsWith(tr("network_acceleration.speed_test.error_proxy").section("{error}", 0, 0)))
        << t.dialog->errorMessage().toStdString();
    EXPECT_TRUE(t.child("speedTestResults")->isVisible());
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_DOUBLE_EQ(t.dialog->proxySpeed(), 0.0);
    EXPECT_FALSE(t.child("speedProxyResult")->isVisible());
    EXPECT_FALSE(t.child("speedCompare")->isVisible());
}

// Closed in the middle of a download, the dialog goes, the download stops at once
// (the server sees its client leave while it still holds the body's end), and no
// message comes up in the window for what was cancelled.
TEST(SpeedTest, ClosingDuringADownloadStopsItAndShowsNoError)
{
    SpeedTest t(false);
    HeldTailServer held(1000000, 500, true);
    ASSERT_TRUE(held.listen(QHostAddress::LocalHost));
    AppSetting::setUserStringConfig("speedTestUrl", held.url());
    engine::Messages::clearAll();
    t.open();
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return held.requests() == 1; }));
    ASSERT_TRUE(t.dialog->isTesting());
    QPointer<NetworkSpeedTestDialog> dialog = t.dialog;
    screens::click(t.child("speedTestClose"));
    EXPECT_TRUE(testenv::waitUntil([&] { return !engine::Dialogs::isOpen(dialog); }));
    EXPECT_TRUE(testenv::waitUntil([&] { return held.clientsLeft(); })) << "the download goes on after the close";
    for (const char *message : {"toast", "bottomMessage", "titledMessage"})
        EXPECT_EQ(ui::visible(message), nullptr) << message;
    held.release();
}

// The figure shown lies between what the file's bits over the test's own clock
// allow: a unit slip (bytes for bits, ms for s, 2^20 for 10^6) falls outside.
TEST(SpeedTest, TheShownSpeedIsTheFilesMegabitsOverTheTimeItTook)
{
    SpeedTest t(false);
    constexpr int kDelayMs = 400;
    t.files.setDelayMs(kDelayMs);
    t.open();
    QElapsedTimer clock;
    clock.start();
    t.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->isTestCompleted(); }, 20000));
    const double seconds = clock.elapsed() / 1000.0;
    const double megabits = 2.0 * 1024 * 1024 * 8 / 1e6;
    // The server's delay is a coarse timer, which may fire up to 5 % early.
    EXPECT_LE(t.dialog->directSpeed(), megabits / (0.9 * kDelayMs / 1000.0));
    EXPECT_GE(t.dialog->directSpeed(), megabits / seconds);
    EXPECT_EQ(toolbox::textOf(t.dialog, "speedDirectResult"),
              tr("network_acceleration.speed_test.direct_speed") + ": " + QString::number(t.dialog->directSpeed(), 'f', 2) + " Mbps")
        << toolbox::textOf(t.dialog, "speedDirectResult").toStdString();
}

// Hidden to the tray, the window sends its dialogs hide events; none of them is a close.
TEST(SpeedTest, ADownloadGoesOnWhileTheWindowIsHidden)
{
    SpeedTest t(false);
    t.files.setDelayMs(800);
    t.open();
    t.start();
    testenv::waitUntil([&] { return t.dialog->isTesting() && t.files.requestCount() >= 1; }, 10000);
    ASSERT_TRUE(t.dialog->isTesting());
    screens::window()->hide();
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->isTestCompleted(); }, 20000));
    screens::window()->show();
    EXPECT_TRUE(t.dialog->errorMessage().isEmpty());
    EXPECT_GT(t.dialog->directSpeed(), 0.0);
    EXPECT_TRUE(t.child("speedTestResults")->isVisible());
    EXPECT_TRUE(t.dialog->findChild<QPushButton *>("speedTestStart")->isEnabled());
}

TEST(SpeedTest, StoppingTheDirectStepStartsTheProxyStepAtOnce)
{
    SpeedTest t(true);
    fakes::FakeSocks5Server socks;
    ASSERT_TRUE(socks.listen());
    AppSetting::setUserStringConfig("listenHost", "127.0.0.1");
    AppSetting::setUserIntConfig("socksPort", socks.port());
    t.files.setDelayMs(800);
    t.open();
    t.start();
    testenv::waitUntil([&] { return t.dialog->isTesting() && t.files.requestCount() >= 1; }, 10000);
    QWidget *directRow = t.child("speedDirectRow");
    ASSERT_TRUE(directRow->isVisible());
    screens::click(directRow->findChild<QPushButton *>("speedRowStop"));
    EXPECT_EQ(t.dialog->statusText(), tr("network_acceleration.speed_test.testing_proxy"));
    EXPECT_TRUE(t.child("speedProxyRow")->isVisible());
    ASSERT_TRUE(testenv::waitUntil([&] { return t.dialog->isTestCompleted(); }, 20000));
    EXPECT_EQ(socks.requestCount(), 1);
    EXPECT_GT(t.dialog->proxySpeed(), 0.0);
    EXPECT_TRUE(t.dialog->errorMessage().isEmpty());
}
