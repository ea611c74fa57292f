#include "update_fixture.h"

#include "fakes/streaming_http_server.h"

#include "dialogs/update_dialog.h"
#include "engine/notifications.h"
#include "services/update_service.h"
#include "support/stand_in_opener.h"
#include "widgets/markdown_content_widget.h"

#include <QCryptographicHash>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>
#include <sys/resource.h>
#include <sys/utsname.h>

using namespace updatetest;

namespace {

QString machine()
{
    struct utsname info {};
    uname(&info);
    return QString::fromLatin1(info.machine);
}

} // namespace

TEST(UpdateVersionTest, ComparesNumericComponentsInOrder)
{
    struct Case {
        const char *current, *other;
        bool newer;
    };
    const Case cases[] = {
        {"2.1.0", "2.1.0", false}, {"2.1.0", "2.1.0.1", true}, {"2.1.0", "2.2", true},
        {"1.2", "1.2.0", true},    {"1.2.0", "1.2", false},    {"1.9.9", "1.10.0", true},
        {"2.1.0", "2.0.9", false}, {"2.1.0", "10.0.0", true},  {"3.0.0", "2.99.99", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateService::_isNewerVersion(QString::fromLatin1(c.current), QString::fromLatin1(c.other)), c.newer)
            << c.current << " vs " << c.other;
    EXPECT_THROW(UpdateService::_isNewerVersion(QStringLiteral("2.1.0"), QStringLiteral("2.1.0-beta")),
                 std::invalid_argument);
}

TEST(UpdateVersionTest, DownloadAddressFollowsTheMachine)
{
    const QString file = machine() == QLatin1String("aarch64") ? QStringLiteral("Quorvix_aarch64.deb")
                                                                : QStringLiteral("Quorvix_x86_64.deb");
    EXPECT_EQ(UpdateService::_buildDownloadUrl(QStringLiteral("http://h/base")), "http://h/base/download/" + file);
    EXPECT_EQ(UpdateService::_buildDownloadUrl(QStringLiteral("http://h/base/")), "http://h/base/download/" + file);
    for (const char *fixed : {"http://h/x/Quorvix.pkg", "http://h/Quorvix.deb", "http://h/Q.AppImage", "http://h/a.zip"})
        EXPECT_EQ(UpdateService::_buildDownloadUrl(QString::fromLatin1(fixed)), QString::fromLatin1(fixed));
}

TEST_F(UpdateTest, IsNeedUpdateComparesWithLastVersion)
{
    struct Case {
        const char *lastVersion;
        bool need;
    };
    for (const Case &c : {Case{"2.1.0", false}, Case{"2.1.0.1", true}, Case{"2.2", true}, Case{"2.0", false},
                          Case{"2.1.0-beta", false}}) {
        AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QString::fromLatin1(c.lastVersion));
        EXPECT_EQ(testenv::await(service.isNeedUpdate()), c.need) << c.lastVersion;
    }
    AppSetting::removeUserConfig(QStringLiteral("lastVersion"));
    EXPECT_TRUE(testenv::await(service.isNeedUpdate()));  // below the default 3.0.0
    EXPECT_FALSE(service.updateShown);
}

TEST_F(UpdateTest, NoDialogWhenCurrentOrUnparsable)
{
    for (const char *lastVersion : {"2.1.0", "2.1.0-beta"}) {
        AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QString::fromLatin1(lastVersion));
        testenv::await(service.checkForUpdates());
        EXPECT_EQ(engine::Dialogs::openCount(), 0) << lastVersion;
        EXPECT_FALSE(service.updateShown);
    }
}

TEST_F(UpdateTest, DefaultsOfferAnOptionalUpdateOnce)
{
    auto check = service.checkForUpdates();
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible<QWidget>(QStringLiteral("updateNowButton")) != nullptr; }));
    EXPECT_TRUE(service.updateShown);
    EXPECT_EQ(labelText(QStringLiteral("toolDialogTitle")), engine::tr(QStringLiteral("update_service.update_available_title")));
    EXPECT_EQ(labelText(QStringLiteral("updateVersion")), engine::tr(QStringLiteral("update_service.new_version")) + ": 3.0.0");
    auto *description = ui::visible<QLabel>(QStringLiteral("updateDescriptionText"));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->text(), "Found new version: 3.0.0");

    // While it is offered, another check shows nothing more.
    testenv::await(service.checkForUpdates());
    EXPECT_EQ(engine::Dialogs::openCount(), 1);

    ASSERT_TRUE(click(QStringLiteral("updateLaterButton")));
    testenv::await(std::move(check));
    EXPECT_EQ(engine::Dialogs::openCount(), 0);
    testenv::spin(700);
    EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(UpdateTest, TheDescriptionIsPlainTextInABoxThatScrolls)
{
    struct Case {
        QString text;
        int minHeight, maxHeight;
    };
    const Case cases[] = {
        {"From $5 to $10\n*not bold*\n<b>nor this</b>", 60, 200},
        {QString("A line of news\n").repeated(300), 60, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        AppSetting::setUserStringConfig(QStringLiteral("lastVersionDesc"), c.text);
        service.updateShown = false;
        auto check = service.checkForUpdates();
        ASSERT_TRUE(testenv::waitUntil([] { return ui::visible<QWidget>(QStringLiteral("updateNowButton")) != nullptr; }));
        auto *text = ui::visible<QLabel>(QStringLiteral("updateDescriptionText"));
        auto *box = ui::visible<QScrollArea>(QStringLiteral("updateDescription"));
        ASSERT_NE(text, nullptr);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(text->text(), c.text); // line breaks kept, nothing interpreted
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        EXPECT_GE(box->height(), c.minHeight);
        EXPECT_LE(box->height(), c.maxHeight);
        if (c.maxHeight == 500)
            EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
        ASSERT_TRUE(click(QStringLiteral("updateLaterButton")));
        testenv::await(std::move(check));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(UpdateTest, WebsiteButtonOpensTheDownloadPageAndStays)
{
    auto check = service.checkForUpdates();
    ASSERT_TRUE(testenv::waitUntil([] { return click(QStringLiteral("updateWebsiteButton")); }));
    ASSERT_EQ(launched.size(), 1);
    EXPECT_TRUE(launched[0].toString().endsWith("/download"));
    EXPECT_EQ(modes[0], engine::LaunchMode::externalBrowser);
    EXPECT_EQ(engine::Dialogs::openCount(), 1);
    click(QStringLiteral("toolDialogClose"));
    testenv::await(std::move(check));
}

TEST_F(UpdateTest, ForcedUpdateEndsTheAppWhenDeclined)
{
    engine::PackageInfo::setVersionOverride(QStringLiteral("1.4.9"));
    AppSetting::setUserStringConfig(QStringLiteral("lastVersionDesc"), QStringLiteral("Faster starts"));
    for (const char *button : {"updateLaterButton", "toolDialogClose"}) {
        exitCodes.clear();
        service.updateShown = false;
        auto check = service.checkForUpdates();
        ASSERT_TRUE(testenv::waitUntil([] { return ui::visible<QWidget>(QStringLiteral("updateNowButton")) != nullptr; }));
        EXPECT_EQ(labelText(QStringLiteral("toolDialogTitle")),
                  engine::tr(QStringLiteral("update_service.current_unavailable_title")));
        auto *description = ui::visible<QLabel>(QStringLiteral("updateDescriptionText"));
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->text(),
                  engine::tr(QStringLiteral("update_service.current_unavailable_message")) + "\nFaster starts");
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(click(QString::fromLatin1(button)));
        testenv::await(std::move(check));
        EXPECT_GE(clock.elapsed(), 450) << button;  // a coarse timer may end 5% early
        EXPECT_EQ(exitCodes, QList<int>{0}) << button;
    }
}

TEST_F(UpdateTest, UpdateNowDownloadsVerifiesAndOpensThePackage)
{
    QList<double> progress;
    service.downloadProgress.listen(&service, [&progress](const double &v) { progress.append(v); });
    auto check = service.checkForUpdates();
    ASSERT_TRUE(testenv::waitUntil([] { return click(QStringLiteral("updateNowButton")); }));
    ASSERT_TRUE(testenv::waitUntil(installReadyShown, 10000));
    EXPECT_TRUE(service.isDownloading.value());
    EXPECT_EQ(ui::visible<QWidget>(QStringLiteral("installAppClosing")), nullptr);  // not forced

    const QString path = UpdateService::downloadFolder() + "/" + installerName();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), installer);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], QUrl::fromLocalFile(path));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);

    ASSERT_TRUE(click(QStringLiteral("simpleDialogButton")));
    testenv::await(std::move(check));
    EXPECT_FALSE(service.isDownloading.value());
    EXPECT_EQ(exitCodes, QList<int>{0});  // an opened installer ends the app
}

TEST_F(UpdateTest, AppImageShowsItsFolderInsteadOfRunningIt)
{
    installer = "appimage bytes";
    const QString url = downloads.url(QStringLiteral("/download/Quorvix.AppImage"));
    downloads.setHandler([this](const fakes::FakeRequest &) { return fakes::FakeResponse{200, "application/octet-stream", installer, {}}; });
    auto result = service.downloadAndInstallUpdate(url, true);
    ASSERT_TRUE(testenv::waitUntil(installReadyShown, 10000));
    EXPECT_NE(ui::visible<QWidget>(QStringLiteral("installAppClosing")), nullptr);  // forced
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0], QUrl::fromLocalFile(UpdateService::downloadFolder()));
    const QFileInfo saved(UpdateService::downloadFolder() + "/Quorvix.AppImage");
    EXPECT_TRUE(saved.exists());
    EXPECT_FALSE(saved.permissions() & QFileDevice::ExeOwner);
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_TRUE(testenv::await(std::move(result)));
}

// The desktop's own opener, a stand-in on PATH: only its exit status says whether
// a program took the package, and one that took nothing leaves the app running.
TEST_F(UpdateTest, OnlyAnOpenerThatTookThePackageCountsAndOneThatFailedShowsItsFolder)
{
    engine::UrlLauncher::setLaunchHook({});
    testenv::StandInOpener opener(3);
    ASSERT_TRUE(opener.ok());
    installer = "deb bytes";
    downloads.setHandler([this](const fakes::FakeRequest &) { return fakes::FakeResponse{200, "application/octet-stream", installer, {}}; });
    const QString package = UpdateService::downloadFolder() + QStringLiteral("/Quorvix.deb");
    auto refused = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/Quorvix.deb")), false);
    ASSERT_TRUE(testenv::waitUntil(errorShown, 20000));
    EXPECT_EQ(labelText(QStringLiteral("simpleDialogText")), "Error: no application opens " + package);
    EXPECT_EQ(opener.opened(), (QStringList{package, UpdateService::downloadFolder()}));
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_FALSE(testenv::await(std::move(refused)));
    EXPECT_TRUE(QFileInfo::exists(package)) << "kept, to be opened by hand";

    opener.clear();
    opener.setExitStatus(0);
    auto taken = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/Quorvix.deb")), false);
    ASSERT_TRUE(testenv::waitUntil(installReadyShown, 20000));
    EXPECT_EQ(opener.opened(), QStringList{package});
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_TRUE(testenv::await(std::move(taken)));
    EXPECT_TRUE(exitCodes.isEmpty()) << "downloadAndInstallUpdate alone never ends the app";
}

struct FailureCase {
    const char *name;
    std::function<QString(UpdateTest &, std::unique_ptr<RawHttpServer> &)> setUp;  // gives the url
    const char *errorPart;
};

TEST_F(UpdateTest, FailedDownloadsShowTheErrorAndKeepNothing)
{
    std::unique_ptr<RawHttpServer> raw;
    const FailureCase cases[] = {
        {"missing", [](UpdateTest &t, auto &) { return t.downloads.url(QStringLiteral("/download/nothing.deb")); }, "Error: "},
        {"truncated",
         [](UpdateTest &, auto &r) {
             r = std::make_unique<RawHttpServer>("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly ten b");
             return r->url(QStringLiteral("/short.deb"));
         },
         "Error: "},
        {"checksum",
         [](UpdateTest &t, auto &) {
             AppSetting::setUserStringConfig(QStringLiteral("lastVersionSha256"), QString(64, QLatin1Char('0')));
             return t.downloads.url(QStringLiteral("/download/") + installerName());
         },
         "checksum"},
        {"empty",
         [](UpdateTest &, auto &r) {
             r = std::make_unique<RawHttpServer>("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
             return r->url(QStringLiteral("/empty.deb"));
         },
         "empty"},
        // Installers come only over https, whatever the update description says.
        {"plain http",
         [](UpdateTest &t, auto &) { return t.downloads.url(QStringLiteral("/download/") + installerName()).replace("https:", "http:"); },
         "https"},
        {"file", [](UpdateTest &, auto &) { return QStringLiteral("file:///etc/Quorvix.deb"); }, "https"},
    };
    for (const FailureCase &c : cases) {
        const QString url = c.setUp(*this, raw);
        auto result = service.downloadAndInstallUpdate(url, false);
        ASSERT_TRUE(testenv::waitUntil(errorShown, 10000))
            << c.name;
        EXPECT_EQ(labelText(QStringLiteral("simpleDialogTitle")), engine::tr(QStringLiteral("update_service.download_error_title")));
        EXPECT_TRUE(labelText(QStringLiteral("simpleDialogText")).contains(QString::fromLatin1(c.errorPart))) << c.name;
        EXPECT_EQ(ui::visible<QWidget>(QStringLiteral("downloadProgressDialog")), nullptr) << c.name;
        click(QStringLiteral("simpleDialogButton"));
        EXPECT_FALSE(testenv::await(std::move(result))) << c.name;
        EXPECT_FALSE(service.isDownloading.value());
        EXPECT_TRUE(launched.isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(UpdateService::downloadFolder() + "/" + url.split('/').last())) << c.name;
        AppSetting::removeUserConfig(QStringLiteral("lastVersionSha256"));
    }
}

TEST_F(UpdateTest, AFailedWriteRemovesThePartialInstaller)
{
    // The file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 50000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/") + installerName()), false);
    const bool shown = testenv::waitUntil(errorShown, 10000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(labelText(QStringLiteral("simpleDialogText")).contains("cannot write"));
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_FALSE(testenv::await(std::move(result)));
    EXPECT_FALSE(QFile::exists(UpdateService::downloadFolder() + "/" + installerName()));
    EXPECT_TRUE(launched.isEmpty());
}

// One past the size limit, announced or not, and a body that never ends: each
// is refused, nothing is left on disk, and the endless one is given up on.
TEST_F(UpdateTest, ADownloadPastItsSizeLimitIsRefusedAndRemoved)
{
    constexpr qint64 kLimit = 100000;
    service.maxDownloadBytes = kLimit;
    const struct {
        const char *what;
        qint64 size;
        bool announced;
    } cases[] = {{"announced", kLimit + 1, true}, {"unannounced", kLimit + 1, false}, {"endless", -1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::StreamingHttpServer stream;
        stream.setTls(serverCertificate().certificate, serverCertificate().key);
        ASSERT_TRUE(stream.listen());
        fakes::StreamedBody body;
        body.size = c.size;
        body.announceLength = c.announced;
        stream.setBody(body);
        const QString url = stream.url(QStringLiteral("/big.deb"));
        auto result = service.downloadAndInstallUpdate(url, false);
        ASSERT_TRUE(testenv::waitUntil(errorShown, 20000));
        EXPECT_TRUE(labelText(QStringLiteral("simpleDialogText")).contains(QStringLiteral("larger than 100000 bytes")))
            << labelText(QStringLiteral("simpleDialogText")).toStdString();
        click(QStringLiteral("simpleDialogButton"));
        EXPECT_FALSE(testenv::await(std::move(result)));
        EXPECT_FALSE(QFile::exists(UpdateService::downloadFolder() + "/big.deb"));
        EXPECT_TRUE(launched.isEmpty());
        EXPECT_LT(stream.bytesSent(), 100 * kLimit);
    }
    // At the limit it is taken.
    installer = QByteArray(kLimit, 'q');
    auto result = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/") + installerName()), false);
    ASSERT_TRUE(testenv::waitUntil([] { return click(QStringLiteral("simpleDialogButton")); }, 10000));
    EXPECT_TRUE(testenv::await(std::move(result)));
}

// A server that sends a byte now and then never lets the stall timer fire: the
// download must keep to its least average rate after a grace, or it is given
// up, the error shown and nothing kept.
TEST_F(UpdateTest, ADownloadThatTricklesIsGivenUpAtItsLeastRate)
{
    service.minimumBytesPerSecond = 1000;
    service.rateGraceMs = 1000;
    fakes::StreamingHttpServer stream;
    stream.setTls(serverCertificate().certificate, serverCertificate().key);
    ASSERT_TRUE(stream.listen());
    fakes::StreamedBody body;
    body.size = 100000;
    body.trickleMs = 50; // 20 bytes a second
    stream.setBody(body);
    QElapsedTimer clock;
    clock.start();
    auto result = service.downloadAndInstallUpdate(stream.url(QStringLiteral("/slow.deb")), false);
    ASSERT_TRUE(testenv::waitUntil(errorShown, 20000));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(
        labelText(QStringLiteral("simpleDialogText")).contains(QStringLiteral("slower than 1000 bytes a second")))
        << labelText(QStringLiteral("simpleDialogText")).toStdString();
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_FALSE(testenv::await(std::move(result)));
    EXPECT_FALSE(QFile::exists(UpdateService::downloadFolder() + "/slow.deb"));
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(UpdateTest, MatchingChecksumIsAccepted)
{
    AppSetting::setUserStringConfig(QStringLiteral("lastVersionSha256"),
                                    QString::fromLatin1(QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex()).toUpper());
    auto result = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/") + installerName()), false);
    ASSERT_TRUE(testenv::waitUntil([] { return click(QStringLiteral("simpleDialogButton")); }, 10000));
    EXPECT_TRUE(testenv::await(std::move(result)));
    EXPECT_EQ(launched.size(), 1);
}

TEST_F(UpdateTest, UnknownTotalKeepsTheProgressAtZero)
{
    RawHttpServer raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody without a length");
    QList<double> progress;
    service.downloadProgress.listen(&service, [&progress](const double &v) { progress.append(v); });
    auto result = service.downloadAndInstallUpdate(raw.url(QStringLiteral("/nolength.deb")), false);
    EXPECT_EQ(labelText(QStringLiteral("downloadPercent")), "0.0%");
    ASSERT_TRUE(testenv::waitUntil([] { return click(QStringLiteral("simpleDialogButton")); }, 10000));
    EXPECT_TRUE(testenv::await(std::move(result)));
    // Nothing moves while the size is unknown; only the end may count as whole.
    EXPECT_TRUE(progress.isEmpty() || progress == QList<double>{1.0});
    EXPECT_EQ(launched.size(), 1);
}

TEST_F(UpdateTest, OtherAddressesGoToTheBrowser)
{
    EXPECT_FALSE(testenv::await(service.downloadAndInstallUpdate(QString(), false)));
    EXPECT_TRUE(launched.isEmpty());
    for (const char *url : {"https://example.invalid/Quorvix.dmg", "https://example.invalid/page"}) {
        EXPECT_FALSE(testenv::await(service.downloadAndInstallUpdate(QString::fromLatin1(url), false)));
        EXPECT_EQ(launched.last(), QUrl(QString::fromLatin1(url)));
        EXPECT_EQ(modes.last(), engine::LaunchMode::externalBrowser);
    }
    // A page address of another scheme is refused, not handed to the desktop.
    launched.clear();
    EXPECT_FALSE(testenv::await(service.downloadAndInstallUpdate(QStringLiteral("file:///usr/bin/xterm"), false)));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(downloads.requestCount(), 0);
}

TEST_F(UpdateTest, PercentTextHasOneDecimal)
{
    EXPECT_EQ(DownloadProgressDialog::percentText(0.425), "42.5%");
    EXPECT_EQ(DownloadProgressDialog::percentText(1.0), "100.0%");
}

namespace {

class RecordingSink : public engine::NotificationSink {
public:
    bool post(const engine::PostedNotification &n) override
    {
        posted.append(n);
        return true;
    }
    QList<engine::PostedNotification> posted;
};

} // namespace

TEST_F(UpdateTest, NoticeIsPostedOnceWhenLongEnough)
{
    RecordingSink sink;
    engine::LocalNotifications::instance().setSink(&sink);
    AppSetting::setUserIntConfig(QStringLiteral("noticeID"), 3);
    AppSetting::setUserStringConfig(QStringLiteral("lastNotice"), QStringLiteral("abcd"));
    testenv::await(service._checkNoticMessage());
    EXPECT_TRUE(sink.posted.isEmpty());
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("currentnoticeID"), 0), 0);

    AppSetting::setUserStringConfig(QStringLiteral("lastNotice"), QStringLiteral("abcde"));
    testenv::await(service._checkNoticMessage());
    testenv::await(service._checkNoticMessage());
    ASSERT_EQ(sink.posted.size(), 1);
    EXPECT_EQ(sink.posted[0].body, "abcde");
    EXPECT_EQ(sink.posted[0].payload, "notice");
    EXPECT_EQ(sink.posted[0].title, engine::tr(QStringLiteral("Quorvix")));
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("currentnoticeID"), 0), 3);
    engine::LocalNotifications::instance().setSink(nullptr);
}

TEST_F(UpdateTest, RegisteredServiceShowsANewAlertAfterOneSecond)
{
    downloads.setHandler([](const fakes::FakeRequest &request) {
        if (request.path == QLatin1String("/kestro/help/alert.txt"))
            return fakes::FakeResponse::text("# Maintenance tonight");
        return fakes::FakeResponse::text("", 404);
    });
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), downloads.baseUrl());
    AppSetting::setUserStringConfig(QStringLiteral("lastVersion"), QStringLiteral("2.1.0"));
    AppSetting::setUserIntConfig(QStringLiteral("alertID"), 7);
    AppSetting::setUserIntConfig(QStringLiteral("currentAlertId"), 6);

    QElapsedTimer clock;
    clock.start();
    engine::Registry::instance().put(std::make_unique<UpdateService>());
    ASSERT_TRUE(testenv::waitUntil([] { return ui::visible<QWidget>(QStringLiteral("alertContent")) != nullptr; }, 5000));
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(labelText(QStringLiteral("toolDialogTitle")), engine::tr(QStringLiteral("import_message")));
    EXPECT_EQ(AppSetting::getUserIntConfig(QStringLiteral("currentAlertId"), 0), 7);
    auto *view = ui::visible<MarkdownContentWidget>(QStringLiteral("alertContent"));
    ASSERT_TRUE(testenv::waitUntil([view] { return view->loadedText().has_value(); }, 5000));
    EXPECT_TRUE(view->loadedText()->contains("Maintenance tonight"));
    EXPECT_EQ(view->config().cacheVersion, 7);
    click(QStringLiteral("toolDialogClose"));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
    engine::Registry::instance().remove<UpdateService>();
}

TEST_F(UpdateTest, OldAlertShowsNothing)
{
    AppSetting::setUserIntConfig(QStringLiteral("alertID"), 5);
    AppSetting::setUserIntConfig(QStringLiteral("currentAlertId"), 5);
    testenv::await(service._checkAlertMessage());
    EXPECT_EQ(engine::Dialogs::openCount(), 0);
}

TEST_F(UpdateTest, ForeignDownloadFolderIsRefused)
{
    const QString elsewhere = testenv::testRoot() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    QDir().rmdir(UpdateService::downloadFolder());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(UpdateService::downloadFolder()).path()));
    ASSERT_TRUE(QFile::link(elsewhere, UpdateService::downloadFolder()));
    auto result = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/") + installerName()), false);
    ASSERT_TRUE(testenv::waitUntil(errorShown, 10000));
    EXPECT_TRUE(labelText(QStringLiteral("simpleDialogText")).contains("not the user's own"));
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_FALSE(testenv::await(std::move(result)));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(UpdateTest, TheDownloadFolderIsTheUsersOwnSoATakenSharedNameBlocksNothing)
{
    EXPECT_TRUE(UpdateService::downloadFolder().startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + "/"))
        << UpdateService::downloadFolder().toStdString();
    // Another account has taken the name in the shared temporary folder.
    const QString shared = QDir::tempPath() + "/Quorvix";
    QDir(shared).removeRecursively();
    QFile taken(shared);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("taken");
    taken.close();
    auto result = service.downloadAndInstallUpdate(downloads.url(QStringLiteral("/download/") + installerName()), false);
    ASSERT_TRUE(testenv::waitUntil(installReadyShown, 10000));
    click(QStringLiteral("simpleDialogButton"));
    EXPECT_TRUE(testenv::await(std::move(result)));
    EXPECT_EQ(launched.size(), 1);
    QFile::remove(shared);
}
