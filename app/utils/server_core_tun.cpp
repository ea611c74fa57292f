// The TUN router configuration "tunconfig.json".
#include "utils/server_core_manage.h"
#include "utils/server_core_files.h"
#include "utils/server_core_json.h"

#include "engine/system_paths.h"
#include "utils/app_rule_manager.h"
#include "utils/settings.h"
#include "utils/port_rules.h"
#include "utils/route_rules_text.h"
#include "utils/host_channel.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

using CoreJson::json;

namespace {

// DNS-over-HTTPS resolvers the router must reach directly, or resolving them would loop through the proxy.
const char *const kDohResolverHosts[] = {"dns.google", "cloudflare-dns.com", "dns.quad9.net", "doh.opendns.com"};

json processNames(const QString &names)
{
    json out = json::array();
    for (const QString &name : AppRuleManager::_parseAppList(names))
        out.push_back(name.toStdString());
    return out;
}

} // namespace

QString ServerCoreManager::_formatAppListToJSON(const QString &names)
{
    if (names.isEmpty())
        return QString();
    QStringList quoted;
    for (const json &name : processNames(names))
        quoted.append(QString::fromStdString(name.dump()));
    return quoted.join(QLatin1Char(','));
}

QCoro::Task<QString> ServerCoreManager::buildTunConfig()
{
    co_return co_await buildDesktopTunVPNConfig();
}

QCoro::Task<QString> ServerCoreManager::buildDesktopTunVPNConfig()
{
    const QString proxyServer = Setting::tunDnsProxyServer.get();
    const QString proxyType = Setting::tunDnsProxyType.get();
    QString localServer = Setting::tunDnsLocalServer.get();
    const QString localType = Setting::tunDnsLocalType.get();
    if (localServer.size() < 4)
        localServer = co_await HostChannel::getSystemDNS();

    const qint64 httpPort = Setting::httpPort.get();
    const qint64 socksPort = Setting::socksPort.get();
    const bool global = Setting::globalMode.get();
    const bool dnsDetour = Setting::tunDnsProxyDetour.get() == 1;
    const bool useCache = Setting::useTunCache.get() == 1;
    const qint64 mtu = Setting::netMtu.get();
    const bool ipv6 = Setting::enableIpv6.get() == 1;
    const qint64 directPort = Setting::directPort.get();
    const QString data = CoreFiles::dataDir();
    const QString cachePath = data + QStringLiteral("/tun-cache.dat");

    json remoteDns = {{"type", proxyType.toStdString()}, {"server", proxyServer.toStdString()}};
    if (dnsDetour)
        remoteDns["detour"] = "socks-out";
    remoteDns["tag"] = "dns-remote";
    const bool fakeIp = Setting::tunDnsFakeIp.get();

    json directList, routeTail = json::array();
    bool adBlock = false;
    QString final = QStringLiteral("socks-out");
    if (global) {
        directList = processNames(AppRuleManager::ownProcesses());
    } else {
        adBlock = Setting::tunAdBlock.get();
        directList = processNames(co_await AppRuleManager::getDirectAppsString());
        final = Setting::tunFinal.get();
        const json proxyList = processNames(co_await AppRuleManager::getProxyAppsString());
        const json rejectList = processNames(co_await AppRuleManager::getRejectAppsString());
        const QString udp443 = Setting::tunUdp443.get();
        const QString udp853 = Setting::tunUdp853.get();
        const QString udpLeft = Setting::tunUdpLeft.get();
        const QString tcpLeft = Setting::tunTcpLeft.get();
        json portRules = json::array();
        PortRules::appendRouteRules(portRules, Setting::portRules.get());

        const QString advanced = co_await loadAdvancedRulesFromFile();
        const QString externRules = Setting::externRules.get();

        // Hand-written and remote rules are taken as JSON values only, so they cannot change the document's shape.
        if (!externRules.isEmpty() && !RouteRulesText::appendItems(routeTail, externRules))
            qWarning().noquote() << "[ServerCoreManager] Skipped extern_rules: not valid JSON rules";
        if (!RouteRulesText::appendAdvancedRules(routeTail, advanced))
            qWarning().noquote() << "[ServerCoreManager] Skipped the advanced rules: not valid JSON rules";
        for (const json &rule : portRules)
            routeTail.push_back(rule);
        routeTail.push_back({{"process_name", rejectList}, {"action", "reject"}});
        routeTail.push_back({{"network", "udp"}, {"port", 443}, {"outbound", udp443.toStdString()}});
        routeTail.push_back({{"network", "udp"}, {"port", 853}, {"outbound", udp853.toStdString()}});
        routeTail.push_back({{"process_name", proxyList}, {"outbound", "socks-out"}});
        routeTail.push_back({{"network", "tcp"}, {"port", {443, 80}}, {"outbound", "http-out"}});
        routeTail.push_back({{"network", "tcp"}, {"outbound", tcpLeft.toStdString()}});
        routeTail.push_back({{"network", "udp"}, {"outbound", udpLeft.toStdString()}});
    }

    json servers = json::array();
    if (fakeIp)
        servers.push_back({{"type", "fakeip"}, {"tag", "fakeip"}, {"inet4_range", "198.18.0.0/15"}, {"inet6_range", "fc00::/18"}});
    servers.push_back({{"type", "local"}, {"tag", "dns-local"}});
    servers.push_back({{"type", localType.toStdString()}, {"server", localServer.toStdString()}, {"tag", "dns-direct"}});
    servers.push_back(remoteDns);

    json dohHosts = json::array();
    for (const char *host : kDohResolverHosts)
        dohHosts.push_back(host);
    json dnsRules = json::array();
    dnsRules.push_back({{"domain_suffix", dohHosts}, {"server", "dns-direct"}});
    if (!global && adBlock)
        dnsRules.push_back({{"rule_set", json::array({"geosite:category-ads-all"})}, {"action", "predefined"}, {"rcode", "REFUSED"}});
    if (fakeIp)
        dnsRules.push_back({{"query_type", json::array({"A", "AAAA"})}, {"server", "fakeip"}});
    dnsRules.push_back({{"process_name", directList}, {"server", "dns-direct"}});

    json tunAddress = json::array({"172.249.0.1/30"});
    if (ipv6)
        tunAddress.push_back("fdfe:dcba:9876::1/126");

    json outbounds = json::array();
    if (!global)
        outbounds.push_back({{"type", "http"}, {"tag", "http-out"}, {"server", "127.0.0.1"}, {"server_port", httpPort}});
    outbounds.push_back({{"type", "socks"}, {"tag", "socks-out"}, {"server", "127.0.0.1"}, {"server_port", socksPort}, {"version", "5"}});
    outbounds.push_back({{"type", "socks"}, {"tag", "proxy"}, {"server", "127.0.0.1"}, {"server_port", socksPort}, {"version", "5"}});
    outbounds.push_back({{"tag", "direct"}, {"type", "direct"}});
    outbounds.push_back({{"tag", "bypass"}, {"type", "direct"}});
    outbounds.push_back({{"tag", "block"}, {"type", "block"}});

    json routeRules = json::array();
    routeRules.push_back({{"inbound", json::array({"direct-in"})}, {"outbound", "direct"}});
    routeRules.push_back({{"ip_cidr", json::array({"127.0.0.0/8", "::1/128"})}, {"outbound", "direct"}});
    routeRules.push_back({{"action", "hijack-dns"}, {"port", json::array({53})}});
    routeRules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
    routeRules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    routeRules.push_back({{"process_name", directList}, {"outbound", "direct"}});
    for (const json &rule : routeTail)
        routeRules.push_back(rule);

    json doc = json::object();
    doc["log"] = {{"level", "panic"}, {"disabled", true}};
    doc["dns"] = {{"servers", servers}, {"rules", dnsRules}, {"final", "dns-remote"}, {"disable_cache", false}, {"independent_cache", true}};
    doc["inbounds"] = json::array({
        json{{"domain_strategy", ""}, {"endpoint_independent_nat", true}, {"type", "tun"}, {"tag", "tun-in"},
             {"address", tunAddress}, {"auto_route", true}, {"mtu", mtu}, {"strict_route", true}, {"stack", "system"},
             {"sniff", true}, {"sniff_override_destination", true}},
        json{{"type", "socks"}, {"tag", "direct-in"}, {"listen", "127.0.0.1"}, {"listen_port", directPort}},
    });
    doc["outbounds"] = outbounds;
    doc["route"] = {{"auto_detect_interface", true}, {"find_process", true}, {"default_domain_resolver", "dns-local"},
                    {"rules", routeRules}, {"final", final.toStdString()}};
    doc["experimental"] = {{"cache_file", {{"enabled", useCache}, {"path", useCache ? cachePath.toStdString() : std::string()}}}};

    const QString plain = CoreJson::dump(doc);
    const QString password = getCipherPassword();
    QString content = plain;
    if (!password.isEmpty()) {
        const QString cipher = co_await CoreFiles::encipher(plain, password);
        if (cipher.isNull())
            qWarning().noquote() << "Encryption error: tunconfig.json is written as plain JSON";
        else
            content = cipher;
    }
    const QString fallback = engine::systemPath(QStringLiteral("/tmp/kestro_tun_config.json"));
    QDir().mkpath(QFileInfo(fallback).path());
    auto write = [=] { return CoreFiles::writeWithFallback(data + QStringLiteral("/tunconfig.json"), fallback, content.toUtf8()); };
    co_return co_await CoreFiles::aside(std::move(write));
}
