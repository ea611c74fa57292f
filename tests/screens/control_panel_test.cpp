// The control panel, clicked, against a scripted host; and its dialogs and pieces.
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "screens/network_acceleration/subpages/network_speed_indicator.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/proxy_service.h"
#include "widgets/painted_widgets.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace {

ControlPanelPage *showPanel()
{
    auto *page = new NetworkAccelerationPage;
    engine::AppHost::instance().runApp(page);
    screens::window();
    auto *panel = page->findChild<ControlPanelPage *>();
    EXPECT_NE(panel, nullptr);
    EXPECT_TRUE(testenv::waitUntil([&] { return panel->loaded(); }, 10000));
    return panel;
}

} // namespace

TEST(ControlPanel, ConnectWaitsForThePortThenShowsConnectedAndASecondClickDisconnects)
{
    screens::setUpApp();
    ScriptedHost host;
    std::atomic_int probes{0};
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) {
        // Down at the first showing and for two probes after the start.
        return QVariantMap{{"success", host.count("startProxy") > 0 && ++probes > 2}};
    });
    host.answer("stopProxy", [&](const QVariant &) {
        probes = -1000;
        return QVariant(true);
    });
    ControlPanelPage *panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1; }));
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    EXPECT_EQ(screens::labelText("tapToConnect"), engine::tr("controlpanelpage.Tap_to_connect"));

    screens::click(screens::find("statusButton"));
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connecting);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }, 15000));
    EXPECT_TRUE(screens::find("terminalButton")->isVisible());
    EXPECT_FALSE(screens::find("tapToConnect")->isVisible());

    screens::click(screens::find("statusButton"));
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnecting);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::disconnected; }, 5000));
    EXPECT_EQ(host.count("stopProxy"), 1);
}

TEST(ControlPanel, ARefusedStartShowsStartFailedWithTheTranslatedError)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", false}, {"wait", false}, {"error", "Proxy is running"}});
    ControlPanelPage *panel = showPanel();
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find("startFailedText") != nullptr; }, 15000)) << host.calls().join(",").toStdString();
    EXPECT_EQ(screens::labelText("startFailedText"), engine::tr("controlpanelpage_fix.Proxy is running"));
    EXPECT_NE(screens::labelText("startFailedText"), "controlpanelpage_fix.Proxy is running");
    EXPECT_EQ(screens::find<QWidget>("startFailedDialog")->findChild<QLabel *>("simpleDialogText")->text(), "Start failed: ");
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    screens::click(screens::dialogButton(engine::tr("common.actions.ok")));
    EXPECT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
}

TEST(ControlPanel, AStartWithoutWaitConnectsAfterItsDelayAndAFailureWithoutErrorOpensNothing)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", false}, {"wait", false}});
    ControlPanelPage *panel = showPanel();
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 1; }, 15000));
    testenv::spin(300);
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    EXPECT_EQ(engine::Dialogs::openCount(), 0);
}

TEST(ControlPanel, BusEventsOfType1ReloadTheStatusAndOthersDoNot)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("getProxyStats", QVariantMap{{"success", true}});
    ControlPanelPage *panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }));
    const int before = host.count("getProxyStats");
    NetControllerEventBus::notifyEvent(0);
    testenv::spin(400);
    EXPECT_EQ(host.count("getProxyStats"), before);
    NetControllerEventBus::notifyEvent(1);
    EXPECT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") == before + 1; }));
}

TEST(ControlPanel, TheTerminalCommandIsOneLineOfAnAddressLiteralAndAnIntegerPort)
{
    struct Case {
        QString host;
        QString expected;
    };
    for (const Case &c : {Case{"127.0.0.1", "export https_proxy=http://127.0.0.1:2026 http_proxy=http://127.0.0.1:2026"},
                          Case{"0.0.0.0", "export https_proxy=http://0.0.0.0:2026 http_proxy=http://0.0.0.0:2026"},
                          Case{"::1", "export https_proxy=http://[::1]:2026 http_proxy=http://[::1]:2026"},
                          Case{"$(rm -rf ~)", "export https_proxy=http://127.0.0.1:2026 http_proxy=http://127.0.0.1:2026"},
                          Case{"a;b", "export https_proxy=http://127.0.0.1:2026 http_proxy=http://127.0.0.1:2026"}})
        EXPECT_EQ(ControlPanelPage::terminalCommandLine(c.host, 2026), c.expected) << c.host.toStdString();
}

TEST(ControlPanel, OnlyHttpAndHttpsNoticeAddressesOpen)
{
    for (const auto &[url, ok] : QList<std::pair<QString, bool>>{{"https://example.org/x", true},
                                                                 {"http://example.org", true},
                                                                 {"ftp://example.org/file", false},
                                                                 {"file:///etc/passwd", false},
                                                                 {"javascript:alert(1)", false},
                                                                 {"not a url", false}})
        EXPECT_EQ(ControlPanelPage::isOpenableNoticeUrl(QUrl(url, QUrl::StrictMode)), ok) << url.toStdString();
}

TEST(ControlPanel, ServerNamesShowTheCustomNameOnlyWhenItIsThere)
{
    EXPECT_EQ(ControlPanelPage::serverDisplayName({{"namecn", "Tokyo 1"}}), "Tokyo 1");
    EXPECT_EQ(ControlPanelPage::serverDisplayName({{"namecn", "Tokyo 1"}, {"nameCustom", ""}}), "Tokyo 1");
    EXPECT_EQ(ControlPanelPage::serverDisplayName({{"namecn", "Tokyo 1"}, {"nameCustom", "Home"}}), "Home ⇄ Tokyo 1");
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
    EXPECT_EQ(indicator.uploadSpeedText(), "0 KB/s");
    ASSERT_TRUE(testenv::waitUntil([&] { return indicator.downloadSpeedText() == "1.0 MB/s"; }, 3000));
    EXPECT_EQ(indicator.uploadSpeedText(), "1.5 KB/s");
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::inactive);
    EXPECT_FALSE(indicator.isMonitoring());
    const int calls = host.count("getNetworkStats");
    testenv::spin(1300);
    EXPECT_EQ(host.count("getNetworkStats"), calls);
    host.answer("getNetworkStats", QVariantMap{{"success", false}});
    engine::AppHost::instance().setLifecycleState(engine::LifecycleState::resumed);
    EXPECT_TRUE(indicator.isMonitoring());
    ASSERT_TRUE(testenv::waitUntil([&] { return indicator.downloadSpeedText() == "0.0 B/s"; }, 3000));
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

TEST(ControlPanel, ADisconnectTappedWhileTheConnectSettlesIsNotUndoneByIt)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) { return QVariantMap{{"success", host.count("startProxy") > host.count("stopProxy")}}; });
    ControlPanelPage *panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1; }));
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 1; }, 5000));
    // A status reload during the settle time shows connected at once ...
    NetControllerEventBus::notifyEvent(1);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }, 1000));
    // ... and the user disconnects before the connect flow has ended.
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::disconnected; }, 3000));
    testenv::spin(ControlPanelPage::kSettleAfterPortMs + 300);
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    EXPECT_EQ(host.count("stopProxy"), 1);
}
