#include "host/platform/taskbar_presence.h"
#include "host/platform/dns_servers.h"
#include "host/platform/network_counters.h"
#include "host/zintra_proxy_plugin.h"

void ZintraProxyPlugin::getNetworkStats(const QVariant &args, const engine::MethodResult &result)
{
    [[maybe_unused]] const qint64 socksPort = args.toMap().value(QLatin1String(proxychannel::key::socksPort)).toLongLong();
    QVariantMap reply = NetworkCounters::shared().getNetworkStatistics();
    reply.insert(QStringLiteral("isProxyRunning"), proxyIsRunning());
    result.success(reply);
}

void ZintraProxyPlugin::getDNSList(const QVariant &, const engine::MethodResult &result)
{
    const QStringList servers = DnsServers::getDnsServers();
    if (servers.isEmpty())
        return result.success(
            QVariantMap{{QLatin1String(proxychannel::reply::success), false},
                        {QLatin1String(proxychannel::reply::error), QStringLiteral("No DNS servers found")}});
    result.success(QVariantMap{
        {QLatin1String(proxychannel::reply::success), true},
        {QLatin1String(proxychannel::reply::dnsEntries), QVariant(QVariantList(servers.begin(), servers.end()))}});
}

void ZintraProxyPlugin::showDockIcon(const QVariant &, const engine::MethodResult &result)
{
    TaskbarPresence::setShownInTaskbar(true);
    result.success(true);
}

void ZintraProxyPlugin::hideDockIcon(const QVariant &, const engine::MethodResult &result)
{
    TaskbarPresence::setShownInTaskbar(false);
    result.success(true);
}
