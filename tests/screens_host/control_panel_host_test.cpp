// The control panel and the tray against the real host plug-in and the kestro
// stand-in: a click connects, the exit address comes back through the SOCKS
// port, a second click disconnects, and a start the host refuses is shown.
#include "engine/dialogs.h"
#include "engine/translations.h"
#include "engine/tray.h"
#include "real_host_fixture.h"
#include "screens/network_acceleration/subpages/network_speed_indicator.h"
#include "screens/network_acceleration/subpages/proxy_status_page.h"
#include "services/system_tray_service.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using realhost::World;

TEST(ControlPanelWithHost, ClickConnectsThroughTheStandInShowsTheExitAddressAndASecondClickDisconnects)
{
    World world;
    ControlPanelPage *panel = world.showPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);

    screens::click(screens::find("statusButton"));
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connecting);
    ASSERT_TRUE(World::waitForState(panel, ProxyConnectionState::connected, 15000));
    const pid_t service = hosttest::lockedPid();
    ASSERT_GT(service, 0);
    EXPECT_EQ(hosttest::commandLine(service).value(1), "service");
    EXPECT_EQ(screens::find<ControlPanelStatusButton>("statusButton")->text(), engine::tr("controlpanelpage.Connected"));

    // The lookup went out through the stand-in's SOCKS port to the loopback fake.
    ASSERT_TRUE(testenv::waitUntil([&] { return panel->proxyIpInfo() == realhost::kExitInfo; }, 10000)) << panel->proxyIpInfo().toStdString();
    EXPECT_GE(world.geoIp->requestCount(), 1);

    // The sidebar's indicator shows measured speeds (one decimal and a unit).
    auto *indicator = world.page->findChild<NetworkSpeedIndicator *>();
    ASSERT_NE(indicator, nullptr);
    static const QRegularExpression speed(QStringLiteral("^\\d+\\.\\d (B|KB|MB|GB)/s$"));
    ASSERT_TRUE(testenv::waitUntil([&] { return speed.match(indicator->downloadSpeedText()).hasMatch(); }, 4000))
        << indicator->downloadSpeedText().toStdString();
    EXPECT_TRUE(speed.match(indicator->uploadSpeedText()).hasMatch()) << indicator->uploadSpeedText().toStdString();

    // The status dialog shows the endpoints the stand-in listens on.
    QWidget *info = screens::find("infoButton");
    ASSERT_TRUE(info && info->isVisible());
    screens::click(info);
    ProxyStatusPage *status = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] { return (status = screens::find<ProxyStatusPage>("ProxyStatusPage")) != nullptr; }));
    EXPECT_EQ(status->findChild<QLabel *>("value_http_local")->text(), QStringLiteral("http://127.0.0.1:%1").arg(world.httpPort));
    EXPECT_EQ(status->findChild<QLabel *>("value_socks5")->text(), QStringLiteral("socks5://127.0.0.1:%1").arg(world.socksPort));
    EXPECT_EQ(status->findChild<QLabel *>("value_ip_location")->text(), realhost::kExitInfo);
    EXPECT_TRUE(status->findChild<QLabel *>("proxyStatusBadge")->property("running").toBool());
    screens::click(status->findChild<QWidget *>("proxyStatusOk"));
    ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));

    screens::click(screens::find("statusButton"));
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnecting);
    ASSERT_TRUE(World::waitForState(panel, ProxyConnectionState::disconnected, 5000));
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(service); }, 3000));
    EXPECT_FALSE(ProxyService::instance().isRunning());
    EXPECT_FALSE(testenv::await(ProxyService::instance().getProxyStats()).value("success").toBool());
}

TEST(ControlPanelWithHost, StartsTheHostRefusesShowStartFailedWithTheTranslatedError)
{
    struct Case {
        const char *name;
        const char *error;
        std::function<void(World &)> prepare;
    };
    const Case cases[] = {
        {"failed install", "no_auth_network_config",
         [](World &) {
             const QString resources = testenv::testRoot() + "/broken-resources";
             hosttest::writeFile(resources + "/install_helper.sh", "#!/bin/sh\necho refused >&2\nexit 1\n");
             QFile::setPermissions(resources + "/install_helper.sh", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             qputenv("QUORVIX_RESOURCES_DIR", resources.toLocal8Bit());
         }},
    };
    World world;
    ControlPanelPage *panel = world.showPanel();
    ASSERT_NE(panel, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testenv::waitUntil([&] { return !panel->statusLoadPending(); }, 10000));
        c.prepare(world);
        ASSERT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
        screens::click(screens::find("statusButton"));
        ASSERT_TRUE(testenv::waitUntil([] { return screens::find("startFailedText") != nullptr; }, 15000));
        const QString translated = engine::tr(QStringLiteral("controlpanelpage_fix.") + c.error);
        EXPECT_NE(translated, QStringLiteral("controlpanelpage_fix.") + c.error); // a real translation exists
        EXPECT_EQ(screens::labelText("startFailedText"), translated);
        EXPECT_EQ(screens::find("startFailedDialog")->findChild<QLabel *>("simpleDialogText")->text(), "Start failed: ");
        EXPECT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
        screens::click(ui::dialogButton(engine::tr("common.actions.ok")));
        ASSERT_TRUE(testenv::waitUntil([] { return engine::Dialogs::openCount() == 0; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A start that another caller makes once the panel's own status probes are over is
// what the panel shows, and a click on it stops that proxy.
TEST(ControlPanelWithHost, AStartBehindThePanelsBackIsShownAndAClickStopsIt)
{
    World world;
    ControlPanelPage *panel = world.showPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return !panel->statusLoadPending(); }, 10000));
    ASSERT_EQ(panel->connectionState(), ProxyConnectionState::disconnected);
    ServerRecord server = testenv::await(ProxyService::instance().getCurrentServerConfig());
    ASSERT_TRUE(testenv::await(ProxyService::instance().startProxy(server)).value("success").toBool());
    EXPECT_EQ(panel->connectionState(), ProxyConnectionState::connected);
    const pid_t service = hosttest::lockedPid();
    screens::click(screens::find("statusButton"));
    ASSERT_TRUE(World::waitForState(panel, ProxyConnectionState::disconnected, 5000));
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(service); }, 3000));
    EXPECT_EQ(screens::find("startFailedText"), nullptr);
}

TEST(SystemTrayWithHost, TheMenuToggleStartsAndStopsTheStandInAndTheIconFollows)
{
    World world;
    SystemTrayService &tray = SystemTrayService::instance();
    testenv::await(tray.initialize());
    engine::Tray &shown = engine::Tray::instance();
    EXPECT_EQ(shown.iconPath(), SystemTrayService::iconFor(false));

    ASSERT_TRUE(shown.clickMenuItem("toggle_proxy"));
    ASSERT_TRUE(testenv::waitUntil([] { return hosttest::lockedPid() > 0 && ProxyService::instance().isRunning(); }, 15000));
    const pid_t service = hosttest::lockedPid();
    EXPECT_TRUE(testenv::waitUntil([&] { return testenv::await(ProxyService::instance().getProxyStats()).value("success").toBool(); }, 5000));
    EXPECT_EQ(shown.iconPath(), SystemTrayService::iconFor(true));
    EXPECT_EQ(shown.menuItems().value(2).label, engine::tr("system_tray.stop_proxy"));

    ASSERT_TRUE(shown.clickMenuItem("toggle_proxy"));
    ASSERT_TRUE(testenv::waitUntil([] { return !ProxyService::instance().isRunning(); }, 5000));
    EXPECT_TRUE(testenv::waitUntil([&] { return hosttest::processGone(service); }, 3000));
    EXPECT_EQ(shown.iconPath(), SystemTrayService::iconFor(false));
    EXPECT_EQ(shown.menuItems().value(2).label, engine::tr("system_tray.start_proxy"));
}
