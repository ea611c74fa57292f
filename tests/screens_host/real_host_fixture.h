#pragma once
// The screens against the real host plug-in: the kestro stand-in runs as a child
// in this process's system root, its SOCKS port relays the exit-address lookup
// to a loopback geo-IP fake, and every other lookup service is a dead loopback port.
#include "fakes/fake_lookup_services.h"
#include "screens/network_acceleration/network_acceleration_page.h"
#include "screens/network_acceleration/subpages/control_panel_page.h"
#include "services/proxy_service.h"
#include "tests/host/host_channel.h"
#include "tests/screens/screens_support.h"

#include <QElapsedTimer>
#include <memory>

namespace realhost {

inline QString deadUrl()
{
    static const QString url = QStringLiteral("http://127.0.0.1:%1/dead").arg(hosttest::freePort());
    return url;
}

// Free, distinct ports for the SOCKS, HTTP and validation listeners.
inline QList<int> freePorts(int count)
{
    QList<int> ports;
    while (ports.size() < count) {
        const int port = hosttest::freePort();
        if (port > 0 && !ports.contains(port))
            ports.append(port);
    }
    return ports;
}

class World {
public:
    World()
    {
        hosttest::registerPlugin();
        hosttest::useStandInProxyState();
        const QList<int> ports = freePorts(3);
        socksPort = ports[0];
        httpPort = ports[1];
        AppSetting::setUserIntConfig(QStringLiteral("socksPort"), socksPort);
        AppSetting::setUserIntConfig(QStringLiteral("httpPort"), httpPort);
        AppSetting::setUserIntConfig(QStringLiteral("valid_port"), ports[2]);
        AppSetting::setUserStringConfig(QStringLiteral("proxyMode"), QStringLiteral("tun"));
        // Past the first-connection and referral dialogs.
        AppSetting::setUserIntConfig(QStringLiteral("conectedCount"), 20);
        for (const char *key : {"ipEchoUrl1", "ipEchoUrl2", "ipEchoUrl3", "ipEchoUrl4", "ipEchoUrl5", "geoIpUrl1", "geoIpUrl2",
                                "geoIpUrl3", "getipurlsimple", "dns_servers"})
            AppSetting::setUserStringConfig(QString::fromLatin1(key), deadUrl());
        qputenv("QUORVIX_ENDPOINT_DNS_SERVERS", deadUrl().toUtf8());
        geoIp = std::make_unique<fakes::FakeGeoIpService>(fakes::FakeGeoIpService::Format::Generic);
        if (geoIp->listen())
            AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), geoIp->serviceUrl());
        screens::setUpApp();
    }
    ~World()
    {
        if (hosttest::lockedPid() > 0)
            hosttest::invoke("stopProxy", QVariantMap{{"httpPort", httpPort}, {"socksPort", socksPort}});
    }

    // The acceleration page as the home page shows it, with its panel loaded.
    ControlPanelPage *showPanel(QSize size = QSize(1000, 760))
    {
        page = new NetworkAccelerationPage;
        engine::AppHost::instance().runApp(page);
        screens::window()->resize(size);
        auto *panel = page->findChild<ControlPanelPage *>();
        if (panel)
            testenv::waitUntil([&] { return panel->loaded(); }, 10000);
        return panel;
    }

    static bool waitForState(ControlPanelPage *panel, ProxyConnectionState state, int ms)
    {
        return testenv::waitUntil([&] { return panel->connectionState() == state; }, ms);
    }

    int socksPort = 0;
    int httpPort = 0;
    std::unique_ptr<fakes::FakeGeoIpService> geoIp;
    NetworkAccelerationPage *page = nullptr;
};

// What the panel shows once the exit address came back through the stand-in.
inline const QString kExitInfo = QStringLiteral("203.0.113.20 \nFrankfurt, Hesse, Germany");

} // namespace realhost
