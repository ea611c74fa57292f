// The control panel, clicked, against a scripted host: connecting, its notices,
// its counters and its prompts.
#include <QApplication>
#include <QScopeGuard>
#include "engine/messages.h"
#include "fakes/fake_lookup_services.h"
#include "fakes/fake_socks5_server.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/control_panel_marquee.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "screens/network_acceleration/subpages/control_panel_status_button.h"
#include "screens/network_acceleration/subpages/server_selection_grid.h"
#include "screens/network_acceleration/subpages/server_selection_page.h"
#include "screens/settings/settings_dialog.h"
#include "screens_fixture.h"
#include "screens_support.h"
#include "services/proxy_service.h"
#include "widgets/card_style.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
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

// From the keyboard alone: Tab reaches the status button, Space connects and
// Enter (or the keypad's) disconnects; its accessible name is the state it shows.
TEST(ControlPanel, TheStatusButtonIsReachedAndPressedFromTheKeyboard)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) { return QVariantMap{{"success", host.count("startProxy") > host.count("stopProxy")}}; });
    host.answer("stopProxy", QVariant(true));
    ControlPanelPage *panel = showPanel();
    QWidget *button = screens::find("statusButton");
    ASSERT_NE(button, nullptr);
    button->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(button->window()));
    EXPECT_EQ(button->accessibleName(), engine::tr("controlpanelpage.Disconnected"));

    // Tab walks the window's focus chain until it lands on the button.
    button->window()->setFocus(Qt::OtherFocusReason);
    int presses = 0;
    while (QApplication::focusWidget() != button && presses++ < 200)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : button->window(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button);

    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }, 15000));
    EXPECT_EQ(button->accessibleName(), engine::tr("controlpanelpage.Connected"));
    EXPECT_EQ(host.count("startProxy"), 1);
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::disconnected; }, 5000));
    EXPECT_EQ(host.count("stopProxy"), 1);
}

TEST(ControlPanel, ARefusedStartShowsStartFailedWithTheTranslatedError)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", false}, {"wait", false}, {"error", "no_auth_network_config"}});
    ControlPanelPage *panel = showPanel();
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find("startFailedText") != nullptr; }, 15000)) << host.calls().join(",").toStdString();
    EXPECT_EQ(screens::labelText("startFailedText"), engine::tr("controlpanelpage_fix.no_auth_network_config"));
    EXPECT_NE(screens::labelText("startFailedText"), "controlpanelpage_fix.no_auth_network_config");
    EXPECT_EQ(screens::find<QWidget>("startFailedDialog")->findChild<QLabel *>("simpleDialogText")->text(), "Start failed: ");
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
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

TEST(ControlPanel, ATappedNoticeOpensAWebAddressAndARefusedOneIsOnlyLogged)
{
    struct Case {
        const char *url;
        bool opens;
    };
    for (const Case &c : {Case{"https://example.org/news", true}, Case{"ftp://example.org/file", false},
                          Case{"javascript:alert(1)", false}, Case{"", false}}) {
        SCOPED_TRACE(c.url);
        AppSetting::setUserStringConfig("noticeUrl", c.url);
        QList<QUrl> opened;
        engine::UrlLauncher::setLaunchHook([&](const QUrl &url, engine::LaunchMode) {
            opened.append(url);
            return true;
        });
        screens::setUpApp();
        ScriptedHost host;
        ControlPanelPage *panel = showPanel();
        auto *notice = screens::find<ControlPanelMarquee>("noticeBar");
        ASSERT_NE(notice, nullptr);
        notice->setText("News");
        screens::click(notice);
        testenv::spin(100);
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0);
        QWidget *message = screens::find("bottomMessage");
        EXPECT_TRUE(!message || !message->isVisible()) << "nothing is shown for a refused address";
        engine::UrlLauncher::setLaunchHook({});
        engine::Messages::clearAll();
        delete panel->window()->findChild<NetworkAccelerationPage *>();
    }
    AppSetting::removeUserConfig("noticeUrl");
}

TEST(ControlPanel, ServerNamesShowTheCustomNameOnlyWhenItIsThere)
{
    EXPECT_EQ(ControlPanelPage::serverDisplayName({{"namecn", "Tokyo 1"}}), "Tokyo 1");
    EXPECT_EQ(ControlPanelPage::serverDisplayName({{"namecn", "Tokyo 1"}, {"nameCustom", ""}}), "Tokyo 1");
    EXPECT_EQ(ControlPanelPage::serverDisplayName({{"namecn", "Tokyo 1"}, {"nameCustom", "Home"}}), "Home ⇄ Tokyo 1");
}

// A stop made while the connect settles (the tray's, say) has the last word: the
// settle's end does not bring the panel back to connected, and a status reload
// meanwhile shows what the proxy is, not what the probe alone found.
TEST(ControlPanel, AStopWhileTheConnectSettlesIsNotUndoneByIt)
{
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) { return QVariantMap{{"success", host.count("startProxy") > host.count("stopProxy")}}; });
    ControlPanelPage *panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1; }));
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 1 && host.count("getProxyStats") >= 2; }, 5000));
    NetControllerEventBus::notifyEvent(1);
    testenv::spin(300);
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connecting);
    ProxyService::instance().stopProxy();
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::disconnected; }, 3000));
    testenv::spin(ControlPanelPage::kSettleAfterPortMs + 300);
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    EXPECT_EQ(host.count("stopProxy"), 1);
}

namespace {

// An exit-address lookup that works: a SOCKS stand-in on loopback and a geo-IP
// service behind it, both in the test process.
struct ExitAddressLookup {
    fakes::FakeSocks5Server socks;
    fakes::FakeGeoIpService geo{fakes::FakeGeoIpService::Format::Generic};
    ExitAddressLookup()
    {
        EXPECT_TRUE(socks.listen());
        EXPECT_TRUE(geo.listen());
        AppSetting::setUserIntConfig("socksPort", socks.port());
        AppSetting::setUserStringConfig("getipurldefault", geo.serviceUrl());
    }
    ~ExitAddressLookup()
    {
        AppSetting::removeUserConfig("socksPort");
        AppSetting::removeUserConfig("getipurldefault");
        AppSetting::removeUserConfig("conectedCount");
    }
};

// Through a host of its own, so that the case's host counts only the case's calls.
void stopTheProxy()
{
    ScriptedHost quiet;
    testenv::await(ProxyService::instance().stopProxy());
}

void closeAllDialogs()
{
    for (auto *b : screens::window()->findChildren<QWidget *>(QStringLiteral("dialogBarrier")))
        delete b;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(ControlPanel, TheConnectionCounterShowsTheFirstConnectedDialogOnceAndTheReferralPromptAtItsCounts)
{
    struct Case {
        int before;
        const char *dialogTitle; // nullptr: no prompt
    };
    for (const Case &c : {Case{0, "controlpanelpage_fix.first_connected_title"}, Case{1, nullptr},
                          Case{4, "referral_page.reward_dialog_title"}, Case{14, "referral_page.reward_dialog_title"},
                          Case{49, "referral_page.reward_dialog_title"}, Case{50, nullptr}}) {
        SCOPED_TRACE(c.before);
        screens::setUpApp();
        // The proxy is one for the whole run: each case begins with it stopped.
        stopTheProxy();
        ScriptedHost host;
        ExitAddressLookup lookup;
        AppSetting::setUserIntConfig("conectedCount", c.before);
        host.answer("startProxy", QVariantMap{{"success", true}});
        ControlPanelPage *panel = showPanel();
        screens::click(screens::find("statusButton"));
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectedCount() == c.before + 1; }, 10000));
        EXPECT_EQ(AppSetting::getUserIntConfig("conectedCount", 0), c.before + 1);
        if (c.dialogTitle) {
            ASSERT_TRUE(testenv::waitUntil([&] { return screens::labelText("simpleDialogTitle") == engine::tr(c.dialogTitle); }));
            if (c.before == 0) {
                EXPECT_TRUE(screens::labelText("simpleDialogText").contains("203.0.113.20"));
            }
        } else {
            testenv::spin(300);
            EXPECT_EQ(engine::Dialogs::openCount(), 0);
        }
        closeAllDialogs();
        delete panel->window()->findChild<NetworkAccelerationPage *>();
    }
}

TEST(ControlPanel, TheReferralPromptsShareButtonOpensTheSettingsAtTheReferralPage)
{
    screens::setUpApp();
    ScriptedHost host;
    ExitAddressLookup lookup;
    AppSetting::setUserIntConfig("conectedCount", 4);
    host.answer("startProxy", QVariantMap{{"success", true}});
    showPanel();
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([] { return ui::dialogButton(engine::tr("referral_page.share")) != nullptr; }, 10000));
    screens::click(ui::dialogButton(engine::tr("referral_page.share")));
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find<SettingsDialog>("SettingsDialog") != nullptr; }));
    EXPECT_EQ(screens::find<SettingsDialog>("SettingsDialog")->selectedIndex(), 1);
    closeAllDialogs();
}

// The first status reply may land after the click and show "disconnected" while the
// probes still run, as a status reload does: the reset after the last probe marks the end.
TEST(ControlPanel, AStartThatNeverBringsThePortUpGivesUpAfterTwoHundredProbesAndResets)
{
    ControlPanelConnection::setPollIntervalMs(1);
    const auto restore = qScopeGuard([] { ControlPanelConnection::setPollIntervalMs(0); });
    screens::setUpApp();
    ScriptedHost host;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", QVariantMap{{"success", false}});
    AppSetting::setUserStringConfig("zorvsrvlists", "1,127.0.0.1,1,A,A,0,1,1,4,0,0,1");
    AppSetting::setUserStringConfig("zorvserver", "1");
    ControlPanelPage *panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1 && panel->currentServer(); }));
    const int before = host.count("getProxyStats");
    screens::click(screens::find("statusButton"));
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connecting);
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("checkResetProxyConfig") == 1; },
                                   ControlPanelPage::kPollAttempts * ControlPanelConnection::pollIntervalMs() + 15000));
    EXPECT_EQ(host.count("getProxyStats") - before, ControlPanelPage::kPollAttempts);
    EXPECT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::disconnected; }));
    testenv::spin(300);
    EXPECT_EQ(host.count("checkResetProxyConfig"), 1);
    EXPECT_EQ(host.count("getProxyStats") - before, ControlPanelPage::kPollAttempts) << "no probe after the last";
    EXPECT_EQ(engine::Dialogs::openCount(), 0) << "no message for this failure";
    AppSetting::removeUserConfig("zorvsrvlists");
    AppSetting::removeUserConfig("zorvserver");
}

namespace {

// Another sidebar entry: the panel goes, with its state.
void leavePanel(QPointer<ControlPanelPage> &panel)
{
    panel->window()->findChild<NetworkAccelerationPage *>()->selectIndex(3);
    ASSERT_TRUE(testenv::waitUntil([&] { return panel.isNull(); }, 1000));
}

struct OneServer {
    OneServer()
    {
        AppSetting::setUserStringConfig("zorvsrvlists", "1,127.0.0.1,1,A,A,0,1,1,4,0,0,1");
        AppSetting::setUserStringConfig("zorvserver", "1");
    }
    ~OneServer()
    {
        AppSetting::removeUserConfig("zorvsrvlists");
        AppSetting::removeUserConfig("zorvserver");
    }
};

} // namespace

// In the system-proxy modes the reset is what points the machine's web traffic
// away from a local port where nothing answers.
TEST(ControlPanel, LeavingThePanelDuringThePostStartCheckStillSendsTheResetAtItsEnd)
{
    ControlPanelConnection::setPollIntervalMs(20);
    const auto restore = qScopeGuard([] { ControlPanelConnection::setPollIntervalMs(0); });
    screens::setUpApp();
    ScriptedHost host;
    OneServer server;
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", QVariantMap{{"success", false}});
    QPointer<ControlPanelPage> panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1 && panel->currentServer(); }));
    const int before = host.count("getProxyStats");
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= before + 3; }, 5000));
    leavePanel(panel);
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("checkResetProxyConfig") == 1; },
                                   ControlPanelPage::kPollAttempts * ControlPanelConnection::pollIntervalMs() + 15000));
    EXPECT_EQ(host.count("getProxyStats") - before, ControlPanelPage::kPollAttempts);
    testenv::spin(300);
    EXPECT_EQ(host.count("checkResetProxyConfig"), 1);
    EXPECT_EQ(engine::Dialogs::openCount(), 0);
    delete screens::find<NetworkAccelerationPage>("NetworkAccelerationPage");
}

TEST(ControlPanel, AnExitAddressFoundAfterThePanelWasLeftIsStillCountedAndPromptsNothing)
{
    screens::setUpApp();
    ScriptedHost host;
    OneServer server;
    ExitAddressLookup lookup;
    AppSetting::setUserIntConfig("conectedCount", 0);
    host.answer("startProxy", QVariantMap{{"success", true}, {"wait", true}});
    host.answer("getProxyStats", [&](const QVariant &) { return QVariantMap{{"success", host.count("startProxy") > 0}}; });
    QPointer<ControlPanelPage> panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1 && panel->currentServer(); }));
    screens::click(screens::find("statusButton"));
    // The port is up at the first probe; the panel goes during the 1.2 s before the lookup.
    ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 1 && host.count("getProxyStats") >= 2; }, 5000));
    leavePanel(panel);
    EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::getUserIntConfig("conectedCount", 0) == 1; }, 10000));
    testenv::spin(200);
    EXPECT_EQ(engine::Dialogs::openCount(), 0) << "the first-connection dialog belongs to a shown panel";
    delete screens::find<NetworkAccelerationPage>("NetworkAccelerationPage");
}

TEST(ControlPanel, AConnectionWithoutAnExitAddressSaysTheServerAppearsUnavailable)
{
    for (const bool lookupWorks : {true, false}) {
        SCOPED_TRACE(lookupWorks);
        screens::setUpApp();
        // The proxy is one for the whole run: each case begins with it stopped.
        stopTheProxy();
        ScriptedHost host;
        OneServer server;
        ExitAddressLookup lookup;
        if (!lookupWorks) {
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            AppSetting::setUserIntConfig("socksPort", closed.serverPort());
        }
        AppSetting::setUserIntConfig("conectedCount", 7);
        host.answer("startProxy", QVariantMap{{"success", true}});
        ControlPanelPage *panel = showPanel();
        ASSERT_TRUE(testenv::waitUntil([&] { return host.count("getProxyStats") >= 1 && panel->currentServer(); }));
        screens::click(screens::find("statusButton"));
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }, 5000));
        const QString unavailable = engine::tr("controlpanelpage.The_current_server_appears_to_be_unavailable");
        if (lookupWorks) {
            ASSERT_TRUE(testenv::waitUntil([&] { return panel->proxyIpInfo().contains("203.0.113.20"); }, 10000));
            testenv::spin(1200);
            EXPECT_NE(screens::labelText("bottomMessageText"), unavailable);
            EXPECT_EQ(AppSetting::getUserIntConfig("conectedCount", 0), 8);
        } else {
            ASSERT_TRUE(testenv::waitUntil([&] { return screens::labelText("bottomMessageText") == unavailable; }, 10000));
            EXPECT_TRUE(panel->proxyIpInfo().isEmpty());
            EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connected);
            EXPECT_EQ(AppSetting::getUserIntConfig("conectedCount", 0), 7) << "counted without an exit address";
        }
        engine::Messages::clearAll();
        closeAllDialogs();
        delete panel->window()->findChild<NetworkAccelerationPage *>();
    }
}

TEST(ControlPanel, TheBrowserButtonsFollowTheirSwitchesTheRuleModeAndTheProxyMode)
{
    struct Case {
        bool global;
        const char *mode;
        bool proxySwitch, webProxySwitch, directSwitch;
        bool proxy, webProxy, direct; // shown
    };
    const Case cases[] = {
        {false, "tun", true, true, true, true, true, true},
        {true, "tun", true, true, true, true, false, true},       // global mode: no web-proxy browser
        {false, "system", true, true, true, true, true, false},   // system proxy: no direct browser
        {false, "tunfix", true, true, true, true, true, true},
        {true, "system", true, true, true, true, false, false},
        {false, "tun", false, false, false, false, false, false}, // each follows its switch
        {false, "tun", false, true, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3%4%5").arg(c.global).arg(c.mode).arg(c.proxySwitch).arg(c.webProxySwitch).arg(c.directSwitch).toStdString());
        AppSetting::setUserBoolConfig("globalModev3", c.global);
        AppSetting::setUserStringConfig("proxyMode", c.mode);
        AppSetting::setUserBoolConfig("show_chrome_proxy", c.proxySwitch);
        AppSetting::setUserBoolConfig("show_chrome_webproxy", c.webProxySwitch);
        AppSetting::setUserBoolConfig("show_chrome_direct", c.directSwitch);
        screens::setUpApp();
        // The proxy is one for the whole run: each case begins with it stopped.
        stopTheProxy();
        ScriptedHost host;
        host.answer("getProxyStats", QVariantMap{{"success", true}});
        ControlPanelPage *panel = showPanel();
        ASSERT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }));
        EXPECT_TRUE(screens::find("terminalButton")->isVisible());
        EXPECT_EQ(screens::find("chromeButton")->isVisible(), c.proxy);
        EXPECT_EQ(screens::find("chromeWebProxyButton")->isVisible(), c.webProxy);
        EXPECT_EQ(screens::find("chromeDirectButton")->isVisible(), c.direct);
        delete panel->window()->findChild<NetworkAccelerationPage *>();
    }
    for (const char *key : {"globalModev3", "proxyMode", "show_chrome_proxy", "show_chrome_webproxy", "show_chrome_direct"})
        AppSetting::removeUserConfig(key);
}

TEST(ControlPanel, ARuleModeOrServerChangeWhileConnectedReconnectsAndWhileDisconnectedOnlyStores)
{
    enum class Change { rule, server, mode };
    for (const Change change : {Change::rule, Change::server, Change::mode}) {
        for (const bool connected : {true, false}) {
            SCOPED_TRACE(int(change) * 10 + connected);
            AppSetting::setUserStringConfig("proxyMode", "tun");
            AppSetting::setUserStringConfig("zorvsrvlists", "1,127.0.0.1,1,A,A,0,1,1,4,0,0,1;2,127.0.0.1,1,B,B,0,1,1,4,0,0,1");
            AppSetting::setUserStringConfig("zorvserver", "1");
            screens::setUpApp();
            // The proxy is one for the whole run: each case begins with it stopped.
            stopTheProxy();
            ScriptedHost host;
            host.answer("getProxyStats", QVariantMap{{"success", connected}});
            host.answer("startProxy", QVariantMap{{"success", true}});
            ControlPanelPage *panel = showPanel();
            ASSERT_TRUE(testenv::waitUntil([&] {
                return panel->connectionState() == (connected ? ProxyConnectionState::connected : ProxyConnectionState::disconnected)
                       && host.count("getProxyStats") >= 1;
            }));
            if (change == Change::rule) {
                screens::click(screens::find("ruleModeSelector"));
                EXPECT_TRUE(AppSetting::getUserBoolConfig("globalModev3", false));
            } else if (change == Change::mode) {
                screens::click(screens::find("proxyModeSelector"));
                ASSERT_TRUE(testenv::waitUntil([] { return screens::find("proxyMode_system") != nullptr; }));
                // A radio button takes clicks on its indicator and label only, not across its whole row.
                QWidget *system = screens::find("proxyMode_system");
                QTest::mouseClick(system, Qt::LeftButton, {}, QPoint(8, system->height() / 2));
                EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::getUserStringConfig("proxyMode", "") == "system"; }));
            } else {
                screens::click(screens::find("serverSelector"));
                auto *page = panel->findChild<ServerSelectionPage *>();
                ASSERT_NE(page, nullptr);
                ASSERT_TRUE(testenv::waitUntil([&] { return page->loadedOnce(); }, 10000));
                screens::click(screens::find("serverRow_2"));
                EXPECT_TRUE(testenv::waitUntil([] { return AppSetting::getUserStringConfig("zorvserver", "") == "2"; }));
            }
            if (connected) {
                ASSERT_TRUE(testenv::waitUntil([&] { return host.count("startProxy") == 1; }, 5000));
                const QStringList calls = host.calls();
                EXPECT_LT(calls.indexOf("stopProxy"), calls.indexOf("startProxy"));
                EXPECT_TRUE(testenv::waitUntil([&] { return panel->connectionState() == ProxyConnectionState::connected; }));
            } else {
                testenv::spin(900);
                EXPECT_EQ(host.count("stopProxy"), 0);
                EXPECT_EQ(host.count("startProxy"), 0);
            }
            closeAllDialogs();
            delete panel->window()->findChild<NetworkAccelerationPage *>();
            AppSetting::removeUserConfig("globalModev3");
        }
    }
    AppSetting::removeUserConfig("proxyMode");
    AppSetting::removeUserConfig("zorvsrvlists");
    AppSetting::removeUserConfig("zorvserver");
}

TEST(ControlPanel, AFailedServerLookupShowsItsErrorInTheAlertColourAndKeepsTheServer)
{
    AppSetting::setUserStringConfig("zorvsrvlists", "1,127.0.0.1,1,A,A,0,1,1,4,0,0,1");
    screens::setUpApp();
    ScriptedHost host;
    ControlPanelPage *panel = showPanel();
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->currentServer().has_value(); }, 10000));
    screens::click(screens::find("serverSelector"));
    auto *page = panel->findChild<ServerSelectionPage *>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->loadedOnce(); }, 10000));
    ServerSelectionGrid *grid = page->grid("staticResidentialGrid");
    ASSERT_NE(grid, nullptr);
    ASSERT_FALSE(grid->ids().isEmpty());
    // The lookup then falls back to a standard table that cannot be read.
    for (const char *key : {"staticResidentialServers", "dynamicResidentialServersmust", "mobileServers"})
        AppSetting::setUserStringConfig(key, "");
    AppSetting::setUserStringConfig("zorvsrvlists", "bad-row");
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(grid->ids().first()).center());
    ASSERT_TRUE(testenv::waitUntil([] { return screens::find("bottomMessage") != nullptr; }, 5000));
    EXPECT_TRUE(screens::labelText("bottomMessageText").contains("Standard server row 1 of 1 is malformed"))
        << screens::labelText("bottomMessageText").toStdString();
    // Drawn on the alert colour (#F44336), the theme's error colour being another red.
    QWidget *message = screens::find("bottomMessage");
    testenv::spin(50);
    const QImage shown = message->grab().toImage();
    EXPECT_EQ(shown.pixelColor(3, shown.height() / 2).name(), QColor(CardStyle::kAlert).name());
    EXPECT_EQ(panel->currentServer()->value("id").toString(), "1") << "the panel keeps its server";
    for (const char *key : {"zorvsrvlists", "staticResidentialServers", "dynamicResidentialServersmust", "mobileServers"})
        AppSetting::removeUserConfig(key);
    delete panel->window()->findChild<NetworkAccelerationPage *>();
}

// Under the opaque server page the panel's button and notice stand still, and
// move again as the page leaves.
TEST(ControlPanel, NothingOnThePanelTicksUnderTheServerPage)
{
    AppSetting::setUserStringConfig("zorvsrvlists", "1,127.0.0.1,1,A,A,0,1,1,4,0,0,1");
    AppSetting::setUserStringConfig("lastNotice", "Maintenance tonight");
    screens::setUpApp();
    ScriptedHost host;
    ControlPanelPage *panel = showPanel();
    auto *button = panel->findChild<ControlPanelStatusButton *>();
    auto *notice = panel->findChild<ControlPanelMarquee *>();
    ASSERT_TRUE(button && notice);
    ASSERT_TRUE(testenv::waitUntil([&] { return button->ticking() && notice->ticking(); }));
    screens::click(screens::find("serverSelector"));
    auto *page = panel->findChild<ServerSelectionPage *>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(testenv::waitUntil([&] { return !button->ticking() && !notice->ticking(); }, 5000))
        << button->ticking() << notice->ticking();
    EXPECT_TRUE(button->isVisible() && notice->isVisible()) << "covered, not hidden";
    screens::click(screens::find("serverBackButton"));
    EXPECT_TRUE(testenv::waitUntil([&] { return button->ticking() && notice->ticking(); }, 5000))
        << button->ticking() << notice->ticking();
    for (const char *key : {"zorvsrvlists", "lastNotice", "lastMarqueeNoticeId", "lastMarqueeTimeStart"})
        AppSetting::removeUserConfig(key);
    delete panel->window()->findChild<NetworkAccelerationPage *>();
}
