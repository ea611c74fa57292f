// The TUN router configuration "tunconfig.json".
#include "utils/server_core_manage.h"
#include "utils/server_core_files.h"
#include "utils/server_core_json.h"

#include "engine/system_paths.h"
#include "utils/app_rule_manager.h"
#include "utils/log_categories.h"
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

namespace {

// What the router's document is made of, read on the UI thread (settings, lists,
// the account) and handed to a worker that builds the document.
struct TunInputs {
    QString proxyServer, proxyType, localServer, localType;
    qint64 httpPort = 0, socksPort = 0, mtu = 0, directPort = 0;
    bool global = false, dnsDetour = false, useCache = false, ipv6 = false, fakeIp = false, adBlock = false;
    QString cachePath, final;
    QString directApps, proxyApps, rejectApps;
    QString udp443, udp853, udpLeft, tcpLeft, portRules;
    QString advancedRulesPath;
};

// The document as compact JSON. Remote rules of megabytes and advanced rules of
// tens of MB are parsed and written here: on a worker thread.
QString tunDocument(const TunInputs &in)
{
    json remoteDns = {{"type", in.proxyType.toStdString()}, {"server", in.proxyServer.toStdString()}};
    if (in.dnsDetour)
        remoteDns["detour"] = "socks-out";
    remoteDns["tag"] = "dns-remote";

    json directList = processNames(in.directApps), routeTail = json::array();
    if (!in.global) {
        const json proxyList = processNames(in.proxyApps);
        const json rejectList = processNames(in.rejectApps);
        json portRules = json::array();
        PortRules::appendRouteRules(portRules, in.portRules);
        // Hand-written and remote rules are taken as JSON values only, so they cannot change the document's shape.
        // Read here, as the advanced rules file is: the remote rules can be megabytes,
        // whose copy and conversion would hold the UI thread for frames.
        const QString externRules = Setting::externRules.get();
        if (!externRules.isEmpty() && !RouteRulesText::appendItems(routeTail, externRules))
            qCWarning(lcCore).noquote() << "Skipped extern_rules: not valid JSON rules";
        if (!RouteRulesText::appendAdvancedRules(routeTail, CoreFiles::readAdvancedRules(in.advancedRulesPath)))
            qCWarning(lcCore).noquote() << "Skipped the advanced rules: not valid JSON rules";
        for (const json &rule : portRules)
            routeTail.push_back(rule);
        routeTail.push_back({{"process_name", rejectList}, {"action", "reject"}});
        routeTail.push_back({{"network", "udp"}, {"port", 443}, {"outbound", in.udp443.toStdString()}});
        routeTail.push_back({{"network", "udp"}, {"port", 853}, {"outbound", in.udp853.toStdString()}});
        routeTail.push_back({{"process_name", proxyList}, {"outbound", "socks-out"}});
        routeTail.push_back({{"network", "tcp"}, {"port", {443, 80}}, {"outbound", "http-out"}});
        routeTail.push_back({{"network", "tcp"}, {"outbound", in.tcpLeft.toStdString()}});
        routeTail.push_back({{"network", "udp"}, {"outbound", in.udpLeft.toStdString()}});
    }

    json servers = json::array();
    if (in.fakeIp)
        servers.push_back({{"type", "fakeip"}, {"tag", "fakeip"}, {"inet4_range", "198.18.0.0/15"}, {"inet6_range", "fc00::/18"}});
    servers.push_back({{"type", "local"}, {"tag", "dns-local"}});
    servers.push_back({{"type", in.localType.toStdString()}, {"server", in.localServer.toStdString()}, {"tag", "dns-direct"}});
    servers.push_back(remoteDns);

    json dohHosts = json::array();
    for (const char *host : kDohResolverHosts)
        dohHosts.push_back(host);
    json dnsRules = json::array();
    dnsRules.push_back({{"domain_suffix", dohHosts}, {"server", "dns-direct"}});
    if (!in.global && in.adBlock)
        dnsRules.push_back({{"rule_set", json::array({"geosite:category-ads-all"})}, {"action", "predefined"}, {"rcode", "REFUSED"}});
    if (in.fakeIp)
        dnsRules.push_back({{"query_type", json::array({"A", "AAAA"})}, {"server", "fakeip"}});
    dnsRules.push_back({{"process_name", directList}, {"server", "dns-direct"}});

    json tunAddress = json::array({"172.249.0.1/30"});
    if (in.ipv6)
        tunAddress.push_back("fdfe:dcba:9876::1/126");

    json outbounds = json::array();
    if (!in.global)
        outbounds.push_back({{"type", "http"}, {"tag", "http-out"}, {"server", "127.0.0.1"}, {"server_port", in.httpPort}});
    outbounds.push_back({{"type", "socks"}, {"tag", "socks-out"}, {"server", "127.0.0.1"}, {"server_port", in.socksPort}, {"version", "5"}});
    outbounds.push_back({{"type", "socks"}, {"tag", "proxy"}, {"server", "127.0.0.1"}, {"server_port", in.socksPort}, {"version", "5"}});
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
    for (json &rule : routeTail)
        routeRules.push_back(std::move(rule));

    json doc = json::object();
    doc["log"] = {{"level", "panic"}, {"disabled", true}};
    doc["dns"] = {{"servers", servers}, {"rules", dnsRules}, {"final", "dns-remote"}, {"disable_cache", false}, {"independent_cache", true}};
    doc["inbounds"] = json::array({
        json{{"domain_strategy", ""}, {"endpoint_independent_nat", true}, {"type", "tun"}, {"tag", "tun-in"},
             {"address", tunAddress}, {"auto_route", true}, {"mtu", in.mtu}, {"strict_route", true}, {"stack", "system"},
             {"sniff", true}, {"sniff_override_destination", true}},
        json{{"type", "socks"}, {"tag", "direct-in"}, {"listen", "127.0.0.1"}, {"listen_port", in.directPort}},
    });
    doc["outbounds"] = std::move(outbounds);
    doc["route"] = {{"auto_detect_interface", true}, {"find_process", true}, {"default_domain_resolver", "dns-local"},
                    {"rules", std::move(routeRules)}, {"final", in.final.toStdString()}};
    doc["experimental"] = {{"cache_file", {{"enabled", in.useCache}, {"path", in.useCache ? in.cachePath.toStdString() : std::string()}}}};
    return CoreJson::dump(doc);
}

} // namespace

QCoro::Task<QString> ServerCoreManager::buildDesktopTunVPNConfig()
{
    TunInputs in;
    in.proxyServer = Setting::tunDnsProxyServer.get();
    in.proxyType = Setting::tunDnsProxyType.get();
    in.localServer = Setting::tunDnsLocalServer.get();
    in.localType = Setting::tunDnsLocalType.get();
    if (in.localServer.size() < 4)
        in.localServer = co_await HostChannel::getSystemDNS();

    in.httpPort = Setting::httpPort.get();
    in.socksPort = Setting::socksPort.get();
    in.global = Setting::globalMode.get();
    in.dnsDetour = Setting::tunDnsProxyDetour.get() == 1;
    in.useCache = Setting::useTunCache.get() == 1;
    in.mtu = Setting::netMtu.get();
    in.ipv6 = Setting::enableIpv6.get() == 1;
    in.directPort = Setting::directPort.get();
    const QString data = CoreFiles::dataDir();
    in.cachePath = data + QStringLiteral("/tun-cache.dat");
    in.fakeIp = Setting::tunDnsFakeIp.get();
    in.final = QStringLiteral("socks-out");
    if (in.global) {
        in.directApps = AppRuleManager::ownProcesses();
    } else {
        in.adBlock = Setting::tunAdBlock.get();
        in.directApps = co_await AppRuleManager::getDirectAppsString();
        in.final = Setting::tunFinal.get();
        in.proxyApps = co_await AppRuleManager::getProxyAppsString();
        in.rejectApps = co_await AppRuleManager::getRejectAppsString();
        in.udp443 = Setting::tunUdp443.get();
        in.udp853 = Setting::tunUdp853.get();
        in.udpLeft = Setting::tunUdpLeft.get();
        in.tcpLeft = Setting::tunTcpLeft.get();
        in.portRules = Setting::portRules.get();
        in.advancedRulesPath = CoreFiles::advancedRulesPath();
    }
    const QString password = getCipherPassword();

    auto build = [in = std::move(in)] { return tunDocument(in); };
    QString plain = co_await CoreFiles::aside(std::move(build));
    QString cipher;
    if (!password.isEmpty()) {
        cipher = co_await CoreFiles::encipher(plain, password);
        if (cipher.isNull())
            qCWarning(lcCore).noquote() << "Encryption error: tunconfig.json is written as plain JSON";
    }
    const QString fallback = engine::systemPath(QStringLiteral("/tmp/kestro_tun_config.json"));
    // The document can be tens of megabytes: the worker that writes it also frees it.
    auto write = [data, fallback, plain = std::move(plain), cipher = std::move(cipher)]() mutable {
        QDir().mkpath(QFileInfo(fallback).path());
        const QByteArray bytes = (cipher.isNull() ? plain : cipher).toUtf8();
        plain = QString();
        cipher = QString();
        return CoreFiles::writeWithFallback(data + QStringLiteral("/tunconfig.json"), fallback, bytes);
    };
    co_return co_await CoreFiles::aside(std::move(write));
}
