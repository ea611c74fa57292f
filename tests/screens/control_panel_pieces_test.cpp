// The pieces around the control panel: the proxy status dialog, the speed
// indicator, the life-cycle state, the acceleration page's drawer layout, and the
// panel's marquee and status button.
#include "controllers/translation_controller.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/control_panel_marquee.h"
#include "screens/network_acceleration/subpages/control_panel_status_button.h"
#include "screens/network_acceleration/subpages/network_speed_indicator.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/app_lifecycle_service.h"
#include "services/proxy_service.h"
#include "widgets/painted_widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QScopeGuard>
#include <gtest/gtest.h>

// It opens on its OK button; Enter and Escape each close it.
TEST(ProxyStatusPage, EnterOrEscapeClosesIt)
{
    screens::setUpApp();
    screens::window();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        auto *dialog = new ProxyStatusPage("203.0.113.20 \nFrankfurt, Hesse, Germany", true);
        engine::Dialogs::show(dialog);
        testenv::waitUntil([&] { return QApplication::focusWidget() == dialog->findChild<QWidget *>("proxyStatusOk"); }, 10000);
        EXPECT_EQ(QApplication::focusWidget(), dialog->findChild<QWidget *>("proxyStatusOk")) << key;
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; })) << key;
        engine::Dialogs::close(dialog);
        testenv::drainEvents();
    }
}

TEST(ProxyStatusPage, ShowsTheEndpointsAndHidesTheSharedAndLocationRowsWhenTheyDoNotApply)
{
    screens::setUpApp();
    screens::window();
    AppSetting::setUserStringConfig("listenHost", "0.0.0.0");
    AppSetting::setUserBoolConfig("enableSharing", true);
    AppSetting::setUserStringConfig("shareHost", "x");
    auto *dialog = new ProxyStatusPage("1.2.", true);
    engine::Dialogs::show(dialog);
    EXPECT_EQ(dialog->findChild<QLabel *>("value_http_local")->text(), "http://0.0.0.0:2026");
    EXPECT_EQ(dialog->findChild<QLabel *>("value_socks5")->text(), "socks5://127.0.0.1:1089");
    EXPECT_EQ(dialog->findChild<QWidget *>("row_http_shared"), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget *>("row_ip_location"), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget *>("divider_socks5"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>("terminalCommand")->text(),
              "export https_proxy=http://0.0.0.0:2026\nhttp_proxy=http://0.0.0.0:2026");
    screens::click(dialog->findChild<QWidget *>("copy_terminal"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "export https_proxy=http://0.0.0.0:2026\nhttp_proxy=http://0.0.0.0:2026");
    QWidget *toast = screens::find("toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->width(), 220);
    EXPECT_EQ(screens::labelText("toastText"), engine::tr("proxy_status_page.copied"));
    EXPECT_NE(toast->findChild<QWidget *>("toastTextIcon"), nullptr);
    screens::click(dialog->findChild<QWidget *>("proxyStatusOk"));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));

    AppSetting::setUserStringConfig("shareHost", "192.168.1.5");
    auto *second = new ProxyStatusPage("203.0.113.20 \nFrankfurt, Hesse, Germany", true);
    engine::Dialogs::show(second);
    EXPECT_EQ(second->findChild<QLabel *>("value_http_shared")->text(), "http://192.168.1.5:8088");
    EXPECT_EQ(second->findChild<QLabel *>("value_ip_location")->text(), "203.0.113.20 \nFrankfurt, Hesse, Germany");
    EXPECT_NE(second->findChild<QWidget *>("divider_socks5"), nullptr);
    EXPECT_EQ(second->findChild<QWidget *>("copy_ip_location"), nullptr);
    engine::Dialogs::close(second);
}

TEST(NetworkSpeedIndicator, FormatsWithOneDecimalInEachUnit)
{
    for (const auto &[bytes, text] : QList<std::pair<double, QString>>{{0, "0.0 B/s"},
                                                                        {1023, "1023.0 B/s"},
                                                                        {1024, "1.0 KB/s"},
                                                                        {1536, "1.5 KB/s"},
                                                                        {1048576, "1.0 MB/s"},
                                                                        {1073741824, "1.0 GB/s"}})
        EXPECT_EQ(NetworkSpeedIndicator::_formatSpeed(bytes), text) << bytes;
}

// The first screen paints its own frames and badges in the current theme: a switch
// to dark must darken the indicator's frame and keep each badge's own colours.
TEST(NetworkSpeedIndicator, ThemeSwitchRepaintsTheFrameAndKeepsBadgeColours)
{
    screens::setUpApp();
    ScriptedHost host;
    const auto frameLightness = [](QWidget &w) {
        const QImage image = w.grab().toImage();
        return image.pixelColor(image.width() / 2, 3).lightnessF(); // inside the border, clear of the text
    };
    // The theme is the application's: the next test gets back the one it found.
    const engine::Theme saved = engine::AppTheme::current();
    const auto restore = qScopeGuard([saved] { engine::AppTheme::instance().setTheme(saved); });
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light("jungle"));
    NetworkSpeedIndicator indicator(true);
    indicator.resize(200, 44);
    auto *upload = indicator.findChild<BadgeLabel *>("uploadCircle");
    ASSERT_NE(upload, nullptr);
    const QColor arrow = upload->textColour();
    EXPECT_GT(frameLightness(indicator), 0.8);

    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::dark("jungle"));
    EXPECT_LT(frameLightness(indicator), 0.3);
    EXPECT_EQ(upload->textColour(), arrow);
    EXPECT_EQ(upload->textColour(), QColor(0x4C, 0xAF, 0x50));
}

TEST(NetworkSpeedIndicator, PollsEverySecondWhileActiveAndReadsAFailedReplyAsZero)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("getNetworkStats", QVariantMap{{"success", true}, {"uploadSpeed", 1536}, {"downloadSpeed", 1048576}});
    NetworkSpeedIndicator indicator(true);
    indicator.show();
    EXPECT_EQ(indicator.uploadSpeedText(), "0 KB/s");
    ASSERT_TRUE(testenv::waitUntil([&] { return indicator.downloadSpeedText() == "1.0 MB/s"; }, 3000));
    EXPECT_EQ(indicator.uploadSpeedText(), "1.5 KB/s");
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::inactive);
    EXPECT_FALSE(indicator.isMonitoring());
    const int calls = host.count("getNetworkStats");
    testenv::spin(1300);   // a fixed quiet window, longer than a poll's interval
    EXPECT_EQ(host.count("getNetworkStats"), calls);
    host.answer("getNetworkStats", QVariantMap{{"success", false}});
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::resumed);
    EXPECT_TRUE(indicator.isMonitoring());
    ASSERT_TRUE(testenv::waitUntil([&] { return indicator.downloadSpeedText() == "0.0 B/s"; }, 3000));
}

TEST(NetworkSpeedIndicator, HidingOrMinimisingTheWindowPausesPollingUntilItIsShownAgain)
{
    screens::setUpApp();
    ScriptedHost host;
    QMainWindow *w = screens::window();
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::resumed);
    engine::Registry::instance().put(std::make_unique<AppLifecycleService>(ProxyService::instance()));
    NetworkSpeedIndicator indicator(true);
    indicator.show();
    ASSERT_TRUE(indicator.isMonitoring());
    w->hide();
    EXPECT_EQ(engine::AppHost::instance().lifecycleState(), engine::LifecycleState::hidden);
    EXPECT_FALSE(indicator.isMonitoring());
    // Shown again, the window is activated a little later; then polling resumes.
    w->show();
    w->activateWindow();
    EXPECT_TRUE(testenv::waitUntil([&] { return indicator.isMonitoring(); }));
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    EXPECT_FALSE(indicator.isMonitoring());
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->activateWindow();
    EXPECT_TRUE(testenv::waitUntil([&] { return indicator.isMonitoring(); }));
    engine::Registry::instance().remove<AppLifecycleService>();
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::resumed);
}

TEST(AppLifecycle, QtsApplicationStateAndTheWindowMakeTheLifeCycleState)
{
    using S = engine::LifecycleState;
    struct Case {
        Qt::ApplicationState app;
        bool shown;
        S state;
    };
    for (const Case &c : {Case{Qt::ApplicationActive, true, S::resumed}, Case{Qt::ApplicationInactive, true, S::inactive},
                          Case{Qt::ApplicationActive, false, S::hidden}, Case{Qt::ApplicationInactive, false, S::hidden},
                          Case{Qt::ApplicationHidden, true, S::hidden}, Case{Qt::ApplicationSuspended, true, S::paused}})
        EXPECT_EQ(AppLifecycleService::stateFor(c.app, c.shown), c.state) << c.app << " " << c.shown;
}

TEST(NetworkAccelerationPage, NarrowWindowsMoveTheSidebarIntoADrawerAndKeepTheSelection)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    QMainWindow *w = screens::window();
    screens::click(screens::find("sidebarEntry_3"));
    EXPECT_EQ(page->selectedIndex(), 3);
    EXPECT_NE(page->findChild<QWidget *>("ToolboxPage"), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>("ControlPanelPage"), nullptr);
    w->resize(599, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->width() < 600; }));
    EXPECT_TRUE(page->isNarrow());
    EXPECT_TRUE(screens::find("appBar")->isVisible());
    EXPECT_EQ(page->selectedIndex(), 3);
    screens::click(screens::find("drawerButton"));
    EXPECT_TRUE(page->isDrawerOpen());
    screens::click(screens::find("sidebarEntry_0"));
    EXPECT_FALSE(page->isDrawerOpen());
    EXPECT_EQ(page->selectedIndex(), 0);
    EXPECT_NE(page->findChild<QWidget *>("ControlPanelPage"), nullptr);
    EXPECT_EQ(page->findChild<QWidget *>("ToolboxPage"), nullptr) << "a page left keeps no state";
    w->resize(600, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->width() >= 600; }));
    EXPECT_FALSE(page->isNarrow());
    EXPECT_FALSE(screens::find("appBar")->isVisible());
}

// In the narrow layout the indicator sits in the drawer: it polls only while the drawer is open.
TEST(NetworkAccelerationPage, TheSpeedIndicatorPollsOnlyWhileItsDrawerIsOpen)
{
    screens::setUpApp();
    ScriptedHost host;
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::resumed);
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    QMainWindow *w = screens::window();
    w->resize(1000, 700);
    auto *indicator = page->findChild<NetworkSpeedIndicator *>();
    ASSERT_NE(indicator, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return w->width() == 1000 && indicator->isMonitoring(); })) << "shown in the sidebar";
    w->resize(599, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->isNarrow(); }));
    indicator = page->findChild<NetworkSpeedIndicator *>();
    ASSERT_NE(indicator, nullptr);
    EXPECT_FALSE(indicator->isMonitoring()) << "in the closed drawer";
    screens::click(screens::find("drawerButton"));
    ASSERT_TRUE(page->isDrawerOpen());
    EXPECT_TRUE(indicator->isMonitoring());
    screens::click(screens::find("drawerScrimButton"));
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->isDrawerOpen(); }));
    EXPECT_FALSE(indicator->isMonitoring());
    w->resize(1000, 700);
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->isNarrow(); }));
    EXPECT_TRUE(testenv::waitUntil([&] { return indicator->isMonitoring(); }));
    delete page;
}

TEST(NetworkAccelerationPage, EveryPageLetsTheWindowShrinkIntoTheDrawerLayout)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    QMainWindow *w = screens::window();
    for (int index = 0; index < 5; ++index) {
        w->resize(1000, 700);
        ASSERT_TRUE(testenv::waitUntil([&] { return w->width() == 1000; })) << index;
        page->selectIndex(index);
        testenv::drainEvents();
        // As a user drags the edge: past the breakpoint into the drawer
        // layout, then on to 480 once its smaller minimum is in place.
        w->resize(599, 700);
        EXPECT_TRUE(testenv::waitUntil([&] { return w->width() == 599 && page->isNarrow(); })) << index;
        testenv::drainEvents();
        w->resize(480, 700);
        EXPECT_TRUE(testenv::waitUntil([&] { return w->width() == 480; })) << index;
        EXPECT_TRUE(page->isNarrow()) << index;
        EXPECT_EQ(page->selectedIndex(), index);
    }
}

TEST(ControlPanelMarquee, AnEmptyNoticeIsA30PixelSpaceThatTakesNoTap)
{
    ControlPanelMarquee marquee;
    int taps = 0;
    QObject::connect(&marquee, &ControlPanelMarquee::tapped, [&] { ++taps; });
    marquee.resize(300, 30);
    marquee.show();
    EXPECT_EQ(marquee.height(), 30);
    QTest::mouseClick(&marquee, Qt::LeftButton);
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(marquee.cursor().shape(), Qt::ArrowCursor);
    marquee.setText("News");
    EXPECT_EQ(marquee.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&marquee, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // A pass starts slowly, then runs at 30 px/s, and eases out before its pause.
    const double start = marquee.offsetAt(0);
    EXPECT_DOUBLE_EQ(start, 10);
    EXPECT_NEAR(start - marquee.offsetAt(500), 3.75, 0.01); // 30 px/s reached after 1 s: 30 × 0.5² / 2
    EXPECT_NEAR(marquee.offsetAt(1000) - marquee.offsetAt(2000), 30, 0.01);
}

// Nothing ticks that draws nothing: the effects run only while they move and are seen.
TEST(ControlPanelStatusButton, TicksOnlyWhileAnEffectMovesAndTheButtonIsShown)
{
    using S = ProxyConnectionState;
    QWidget window; // stands for the main window, which the tray hides
    auto *button = new ControlPanelStatusButton(&window);
    window.show();
    button->setState(S::disconnected, "Disconnected");
    EXPECT_TRUE(button->ticking()) << "it breathes";
    EXPECT_EQ(button->tickInterval(), ControlPanelStatusButton::kBreathTickMs);
    button->setState(S::connecting, "Connecting");
    EXPECT_EQ(button->tickInterval(), ControlPanelStatusButton::kMotionTickMs);
    button->setState(S::connected, "Connected");
    EXPECT_TRUE(button->ticking()) << "the pop-in and the shimmer";
    EXPECT_TRUE(testenv::waitUntil([&] { return !button->ticking(); }, ControlPanelStatusButton::kConnectedEffectsMs + 2000));
    testenv::spin(200);   // a fixed quiet window: a late tick would land in it
    EXPECT_FALSE(button->ticking()) << "connected and still: nothing to draw";

    button->setState(S::disconnected, "Disconnected");
    ASSERT_TRUE(button->ticking());
    window.hide();
    EXPECT_FALSE(button->ticking()) << "hidden with the window";
    button->setState(S::connecting, "Connecting");
    EXPECT_FALSE(button->ticking());
    window.show();
    EXPECT_TRUE(button->ticking());
    button->hide();
    EXPECT_FALSE(button->ticking()) << "hidden with its page";

    ControlPanelMarquee marquee(&window);
    marquee.show();
    EXPECT_FALSE(marquee.ticking()) << "no notice";
    marquee.setText("News");
    EXPECT_TRUE(marquee.ticking());
    window.hide();
    EXPECT_FALSE(marquee.ticking());
    window.show();
    EXPECT_TRUE(marquee.ticking());
    marquee.setText("");
    EXPECT_FALSE(marquee.ticking());
}

TEST(NetworkAccelerationPage, ALanguageChangeRelabelsTheSidebarAtOnceAndTheFooterKeepsItsGaps)
{
    screens::setUpApp();
    ScriptedHost host;
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    testenv::waitUntil([] { return engine::find<TranslationController>() != nullptr; }, 10000);
    testenv::drainEvents();
    auto *translations = engine::find<TranslationController>();
    ASSERT_NE(translations, nullptr);
    const QString english = screens::find<QPushButton>("sidebarEntry_0")->text();
    testenv::await(translations->changeLocale("zh_CN"));
    EXPECT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("sidebarEntry_0")->text() != english; }));
    EXPECT_TRUE(screens::find<QPushButton>("sidebarEntry_0")->text().endsWith(engine::tr("network_acceleration.sidebar.control_panel")));
    EXPECT_TRUE(screens::find<QPushButton>("settingsButton")->text().endsWith(engine::tr("settings.title")));
    testenv::await(translations->changeLocale("en_US"));
    EXPECT_TRUE(testenv::waitUntil([&] { return screens::find<QPushButton>("sidebarEntry_0")->text() == english; }));

    // Footer: no update button and no gap for it; 6 px above the speed indicator, 20 px below it.
    QWidget *footer = screens::find("sidebarFooter");
    ASSERT_NE(footer, nullptr);
    EXPECT_FALSE(screens::find("updateGap")->isVisible());
    QWidget *settingsRow = screens::find("settingsButton")->parentWidget();
    QWidget *speed = footer->findChild<NetworkSpeedIndicator *>();
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(settingsRow->y(), 0);
    EXPECT_EQ(speed->y() - settingsRow->geometry().bottom() - 1, 6);
    EXPECT_EQ(footer->height() - speed->geometry().bottom() - 1, 20);
    delete page;
}

// The first frame's still picture is drawn on a worker while the window is built:
// it shows what a picture drawn at the paint shows, and one drawn for a look that
// changed before the paint is not used.
TEST(ControlPanelStatusButton, TheFirstPictureDrawnAheadShowsWhatOneDrawnAtThePaintShows)
{
    using S = ProxyConnectionState;
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *ahead = new ControlPanelStatusButton(&window);
    ahead->setState(S::connected, "Connected"); // before any paint: drawn on a worker
    auto *atPaint = new ControlPanelStatusButton(&window);
    auto *restyled = new ControlPanelStatusButton(&window);
    restyled->setState(S::connected, "Connected");
    QPalette palette = restyled->palette();
    palette.setColor(QPalette::Base, QColor(0x12, 0x34, 0x56));
    restyled->setPalette(palette); // after the picture ahead was begun
    for (auto *button : {ahead, atPaint, restyled})
        row->addWidget(button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    atPaint->grab();
    atPaint->setState(S::connected, "Connected"); // after its first paint: drawn when painted

    // Once the pop-in and the shimmer are over, all three show their still picture as it is.
    ASSERT_TRUE(testenv::waitUntil([&] { return !ahead->ticking() && !atPaint->ticking() && !restyled->ticking(); },
                                   ControlPanelStatusButton::kConnectedEffectsMs + 2000));
    const QImage drawnAhead = ahead->grab().toImage();
    EXPECT_EQ(drawnAhead, atPaint->grab().toImage());
    const QImage shownRestyled = restyled->grab().toImage();
    EXPECT_NE(shownRestyled, drawnAhead);
    // Above the power icon, inside the inner disc: the base colour it was painted with.
    const QPoint aboveIcon(shownRestyled.width() / 2, shownRestyled.height() / 2 - 50);
    EXPECT_EQ(shownRestyled.pixel(aboveIcon), qRgb(0x12, 0x34, 0x56));
    EXPECT_EQ(drawnAhead.pixel(aboveIcon), ahead->palette().color(QPalette::Base).rgb());
}
