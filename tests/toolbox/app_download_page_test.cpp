// The app download page: its tabs, the usage events of each build, the
// download card's copy and open actions, and the iOS link for a signed-out user.
#include "toolbox_support.h"

#include "engine/app_host.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/network_acceleration/subpages/app_download_page.h"
#include "screens/network_acceleration/subpages/tools/qr_code_image.h"
#include "services/auth_service.h"
#include "utils/appsetting.h"
#include "utils/outside_url.h"
#include "utils/server_core_manage.h"
#include "support/stand_in_opener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

QString a(const char *key) { return engine::tr(QStringLiteral("network_acceleration.app_download.") + QString::fromLatin1(key)); }

AppDownloadPage *showPage(const QString &backend = QStringLiteral("http://127.0.0.1:9"))
{
    screens::setUpApp(backend);
    auto *page = new AppDownloadPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    testenv::drainEvents();
    return page;
}

// The page on its Windows tab for that download address; launches are recorded.
AppDownloadPage *showWindowsTab(const QString &address, QList<QUrl> &launched)
{
    AppSetting::setUserStringConfig("windows_down_url", address);
    engine::UrlLauncher::setLaunchHook([&launched](const QUrl &url, engine::LaunchMode) {
        launched.append(url);
        return true;
    });
    AppDownloadPage *page = showPage();
    page->tabs()->setCurrentIndex(4);
    testenv::drainEvents();
    engine::Messages::clearAll();  // a toast of an earlier test
    return page;
}

QString toastText()
{
    auto *label = screens::find<QLabel>("toastText");
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace

TEST(AppDownloadPage, SevenTabsWithoutSorvikAndTheEventsOfOneBuild)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    AppDownloadPage *page = showPage(backend.baseUrl());
    QTabWidget *tabs = page->tabs();
    ASSERT_EQ(tabs->count(), 7);
    EXPECT_TRUE(tabs->tabText(0).endsWith(a("tabs.ios")));
    EXPECT_TRUE(tabs->tabText(1).endsWith("Harmony"));
    EXPECT_TRUE(tabs->tabText(5).endsWith("Linux"));
    ASSERT_TRUE(toolbox::waitForEvent(backend, "buildOtherDevicesTab"));
    EXPECT_EQ(toolbox::eventNames(backend).filter(QRegularExpression("^build")),
              (QStringList{"buildIOSTab", "buildHarmonyOSTab", "buildAndroidTab", "buildMacTab", "buildWindowsTab",
                           "buildLinuxTab", "buildOtherDevicesTab"}));
}

TEST(AppDownloadPage, ASorvikVersionAddsTheFirstTab)
{
    AppSetting::setUserStringConfig("sorvik_download_version", "1");
    AppSetting::setUserStringConfig("defaultConfigBaseUrl", "http://127.0.0.1:9");
    AppDownloadPage *page = showPage();
    ASSERT_EQ(page->tabs()->count(), 8);
    EXPECT_EQ(page->tabs()->currentIndex(), 0);
    EXPECT_TRUE(page->tabs()->tabText(0).endsWith(engine::tr("network_acceleration_fix.app_download.other_products")));
    EXPECT_EQ(page->sorvikDownloadTxtLink(), "http://127.0.0.1:9/kestro/help/sorvik.txt");
    EXPECT_EQ(page->iosDownloadTxtLink(), "http://127.0.0.1:9/kestro/help/iosxray.txt");
}

TEST(AppDownloadPage, CopyAndDownloadUseTheEditionAddress)
{
    QList<QUrl> launched;
    showWindowsTab("http://127.0.0.1:9/download/QuorvixSetup.zip", launched);
    screens::click(ui::visible<QPushButton>("downloadCopy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:9/download/QuorvixSetup.zip");
    EXPECT_EQ(toastText(), a("download.link_copied"));

    screens::click(ui::visible<QPushButton>("downloadOpen"));
    QWidget *dialog = toolbox::waitFor("downloadDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(toolbox::textOf(dialog, "simpleDialogText"),
              a("download.about_to_download").replace("{title}", a("download.app_name")));
    screens::click(ui::dialogButton(a("download.download_now")));
    ASSERT_TRUE(testenv::waitUntil([&] { return !launched.isEmpty(); }, 3000));
    EXPECT_EQ(launched[0], QUrl("http://127.0.0.1:9/download/QuorvixSetup.zip"));
    EXPECT_EQ(toastText(), a("download.opening_page"));
    engine::UrlLauncher::setLaunchHook({});
}

TEST(AppDownloadPage, ANonWebDownloadAddressIsRefused)
{
    QList<QUrl> launched;
    showWindowsTab("file:///usr/bin/xterm", launched);
    screens::click(ui::visible<QPushButton>("downloadOpen"));
    ASSERT_NE(toolbox::waitFor("downloadDialog"), nullptr);
    screens::click(ui::dialogButton(a("download.download_now")));
    EXPECT_TRUE(testenv::waitUntil([] { return screens::labelText("bottomMessageText") == OutsideUrl::refusedMessage(); }, 3000));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_NE(toastText(), a("download.opening_page"));
    engine::UrlLauncher::setLaunchHook({});
}

// With no program to open web pages, Download now says so instead of nothing.
TEST(AppDownloadPage, DownloadNowWithoutABrowserSaysSo)
{
    QList<QUrl> launched;
    showWindowsTab("http://127.0.0.1:9/download/QuorvixSetup.zip", launched);
    engine::UrlLauncher::setLaunchHook([&launched](const QUrl &url, engine::LaunchMode) {
        launched.append(url);
        return false;
    });
    screens::click(ui::visible<QPushButton>("downloadOpen"));
    ASSERT_NE(toolbox::waitFor("downloadDialog"), nullptr);
    screens::click(ui::dialogButton(a("download.download_now")));
    EXPECT_TRUE(testenv::waitUntil([] { return screens::labelText("bottomMessageText") == a("download.no_browser"); }, 3000));
    EXPECT_EQ(launched.size(), 1);
    EXPECT_NE(toastText(), a("download.opening_page"));
    engine::UrlLauncher::setLaunchHook({});
}

// xdg-open with no browser behind it starts and then fails: only its exit status
// tells, so that is what Download now waits for before it says anything.
TEST(AppDownloadPage, DownloadNowSaysSoWhenTheOpenerFindsNoBrowser)
{
    QList<QUrl> launched;
    const QString address = QStringLiteral("http://127.0.0.1:9/download/QuorvixSetup.zip");
    AppDownloadPage *page = showWindowsTab(address, launched);
    engine::UrlLauncher::setLaunchHook({});
    testenv::StandInOpener opener(3);
    ASSERT_TRUE(opener.ok());
    const auto downloadNow = [page] {
        screens::click(ui::visible<QPushButton>("downloadOpen"));
        ASSERT_NE(toolbox::waitFor("downloadDialog"), nullptr);
        screens::click(ui::dialogButton(a("download.download_now")));
    };
    downloadNow();
    EXPECT_TRUE(testenv::waitUntil([] { return screens::labelText("bottomMessageText") == a("download.no_browser"); }, 20000));
    EXPECT_EQ(opener.opened(), QStringList{address});
    EXPECT_NE(toastText(), a("download.opening_page"));

    engine::Messages::clearAll();
    opener.clear();
    opener.setExitStatus(0);
    downloadNow();
    EXPECT_TRUE(testenv::waitUntil([] { return toastText() == a("download.opening_page"); }, 20000));
    EXPECT_EQ(opener.opened(), QStringList{address});
}

TEST(AppDownloadPage, AnEmptyAddressIsUnavailable)
{
    AppSetting::setUserStringConfig("macos_down_url", "");
    AppDownloadPage *page = showPage();
    page->tabs()->setCurrentIndex(3);  // macOS
    testenv::drainEvents();
    screens::click(ui::visible<QPushButton>("downloadOpen"));
    EXPECT_EQ(toastText(), a("download.link_unavailable"));
    EXPECT_TRUE(toolbox::gone("downloadDialog"));
}

TEST(AppDownloadPage, TheIosLinkNeedsASignedInUser)
{
    AppDownloadPage *page = showPage();
    page->tabs()->setCurrentIndex(0);
    testenv::drainEvents();
    screens::click(ui::visible<QPushButton>("iosViewButton"));
    EXPECT_EQ(toastText(), engine::tr("settings.userpage.not_logged_in"));
    EXPECT_TRUE(toolbox::gone("iosTermsDialog"));
    EXPECT_TRUE(page->iosLink().isEmpty());
}

TEST(AppDownloadPage, AcceptedTermsMakeThePersonalIosLinkAndRebuildTheTabs)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    const QString id = backend.addUser("ios@example.test", "secret-1");
    AppSetting::setUserStringConfig("iosXrayUrl", "http://127.0.0.1:9/app/ios/");
    AppDownloadPage *page = showPage(backend.baseUrl());
    testenv::await(AuthService::instance().signInWithPassword("ios@example.test", "secret-1"));
    ASSERT_TRUE(AuthService::instance().isAuthenticated());
    // The account-status refresh after signing in stores its own token; ours replaces it afterwards.
    testenv::waitUntil([] { return !AppSetting::getUserStringConfig("ios_token", "").isEmpty(); }, 4000);
    AppSetting::setUserStringConfig("ios_token", "tok&1 #x");
    const qint64 number = testenv::await(ServerCoreManager::getUserIntId());

    // Cancelling the terms changes nothing.
    screens::click(ui::visible<QPushButton>("iosViewButton"));
    ASSERT_NE(toolbox::waitFor("iosTermsDialog"), nullptr);
    screens::click(ui::dialogButton(a("ios.terms_dialog.cancel")));
    testenv::spin(100);   // a fixed quiet window: a link would land in it
    EXPECT_TRUE(page->iosLink().isEmpty());

    screens::click(ui::visible<QPushButton>("iosViewButton"));
    ASSERT_NE(toolbox::waitFor("iosTermsDialog"), nullptr);
    screens::click(ui::dialogButton(a("ios.terms_dialog.agree")));
    const QString expected = "http://127.0.0.1:9/app/ios/?uuid=" + id + "&token=tok%261%20%23x&indexnum=" + QString::number(number);
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->iosLink().isEmpty(); }, 5000));
    EXPECT_EQ(page->iosLink().toStdString(), expected.toStdString());
    auto *field = toolbox::waitFor<QLineEdit>("iosLinkField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), expected);
    EXPECT_NE(ui::visible<QLabel>("iosQr"), nullptr);
    // The rebuild logs every tab's event again.
    ASSERT_TRUE(testenv::waitUntil([&] { return toolbox::eventNames(backend).count("buildIOSTab") == 2; }, 9000));
}

// The 15 format bits of a symbol, read from both of their copies as ISO/IEC 18004
// places them (bit 0 first), with the mask 101010000010010 taken off; -1 when the
// two copies differ or the bits are not a BCH(15,5) code word.
static int qrFormatBits(const QList<QList<bool>> &m)
{
    const int n = int(m.size());
    auto bit = [&](int x, int y) { return m[y][x] ? 1 : 0; };
    int first = 0, second = 0;
    for (int i = 0; i <= 5; ++i)
        first |= bit(8, i) << i;
    first |= bit(8, 7) << 6 | bit(8, 8) << 7 | bit(7, 8) << 8;
    for (int i = 9; i < 15; ++i)
        first |= bit(14 - i, 8) << i;
    for (int i = 0; i < 8; ++i)
        second |= bit(n - 1 - i, 8) << i;
    for (int i = 8; i < 15; ++i)
        second |= bit(8, n - 15 + i) << i;
    if (first != second)
        return -1;
    const int value = first ^ 0x5412;
    int remainder = value >> 10;
    for (int i = 0; i < 10; ++i)
        remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    return ((value >> 10) << 10 | remainder) == value ? value : -1;
}

// Error correction L, read from the symbol itself: its format bits name the level
// (01 is L; M is 00, Q 11, H 10), and 17 bytes still fit version 1, which only L
// holds (M holds 14, Q 11, H 7), while 18 need version 2.
TEST(AppDownloadPage, QrCodesAreStandardCodesOfTheAddressAtErrorCorrectionL)
{
    const QList<QList<bool>> small = tools::qrCodeModules("http://x");
    ASSERT_EQ(small.size(), 21);
    EXPECT_TRUE(small[0][0] && small[0][6] && small[6][0]);  // the finder pattern's corners
    for (const QString &text : {QStringLiteral("http://x"), QStringLiteral("http://127.0.0.1:9/download/a"), QString(200, 'x')}) {
        const int format = qrFormatBits(tools::qrCodeModules(text));
        ASSERT_GE(format, 0) << text.toStdString();
        EXPECT_EQ(format >> 13, 0b01) << text.toStdString();
    }
    EXPECT_EQ(tools::qrCodeModules(QString(17, 'x')).size(), 21);
    EXPECT_EQ(tools::qrCodeModules(QString(18, 'x')).size(), 25);
    EXPECT_FALSE(tools::qrCodeImage("http://127.0.0.1:9/a", 256).isNull());
}

TEST(AppDownloadPage, EveryTabScrollsAndTheNarrowIosColumnHasItsDivider)
{
    AppDownloadPage *page = showPage();
    QTabWidget *tabs = page->tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget *tab = tabs->widget(i);
        const bool scrolls = qobject_cast<QScrollArea *>(tab) || tab->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly);
        EXPECT_TRUE(scrolls) << tabs->tabText(i).toStdString();
    }
    tabs->setCurrentIndex(0);
    for (const int width : {450, 900, 450}) {
        screens::window()->resize(width, 760);
        testenv::drainEvents();
        QWidget *divider = page->findChild<QWidget *>("iosDivider");
        ASSERT_NE(divider, nullptr);
        EXPECT_EQ(divider->isVisible(), width == 450) << width;
    }
}

// The page's cards are drawn like those of the other screens: their border is the
// palette's mid tone in both themes, not a pale grey that glares on the dark one.
TEST(AppDownloadPage, TheCardBordersTakeThePalettesMidToneLikeTheOtherScreens)
{
    const engine::Theme saved = engine::AppTheme::current();
    const auto restore = qScopeGuard([saved] {
        engine::AppTheme::instance().setTheme(saved);
        engine::UrlLauncher::setLaunchHook({});
    });
    QList<QUrl> launched;
    showWindowsTab("http://127.0.0.1:9/download/QuorvixSetup.zip", launched);
    for (const bool dark : {false, true}) {
        engine::AppTheme::instance().setTheme(dark ? engine::ThemeBuilder::dark("jungle") : engine::ThemeBuilder::light("jungle"));
        QFrame *card = ui::visible<QFrame>("downloadLinkCard");
        ASSERT_NE(card, nullptr) << dark;
        const QImage shown = card->grab().toImage();
        // The left edge, halfway down: clear of the rounded corners.
        EXPECT_EQ(shown.pixelColor(0, shown.height() / 2).name().toStdString(),
                  card->palette().color(QPalette::Mid).name().toStdString())
            << dark;
    }
}

// The personal link carries the account's id and token: a session the backend
// ended takes it off the page.
TEST(AppDownloadPage, ASessionTheBackendEndedTakesThePersonalIosLinkAway)
{
    fakes::LocalBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.addUser("ios@example.test", "secret-1");
    AppSetting::setUserStringConfig("iosXrayUrl", "http://127.0.0.1:9/app/ios/");
    AppDownloadPage *page = showPage(backend.baseUrl());
    testenv::await(AuthService::instance().signInWithPassword("ios@example.test", "secret-1"));
    page->tabs()->setCurrentIndex(0);
    screens::click(ui::visible<QPushButton>("iosViewButton"));
    ASSERT_NE(toolbox::waitFor("iosTermsDialog"), nullptr);
    screens::click(ui::dialogButton(a("ios.terms_dialog.agree")));
    ASSERT_TRUE(testenv::waitUntil([&] { return ui::visible<QLabel>("iosQr") != nullptr; }, 5000));
    ASSERT_EQ(backend.revokeSessions("ios@example.test"), 1);
    testenv::await(AuthService::instance().userCanUseApiHttp());
    ASSERT_TRUE(testenv::waitUntil([&] { return page->iosLink().isEmpty(); }, 5000));
    EXPECT_TRUE(testenv::waitUntil([] { return ui::visible<QLabel>("iosQr") == nullptr && ui::visible("iosLinkField") == nullptr; }));
    EXPECT_NE(ui::visible<QPushButton>("iosViewButton"), nullptr);
}
