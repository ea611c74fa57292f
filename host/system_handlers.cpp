#include "host/zintra_proxy_plugin.h"

void ZintraProxyPlugin::getNetworkStats(const QVariant &, const engine::MethodResult &result)
{
    result.success(QVariantMap{{"bytesIn", qint64(0)}, {"bytesOut", qint64(0)}, {"downloadSpeed", 0.0},
                               {"uploadSpeed", 0.0}, {"isProxyRunning", proxyIsRunning()}});
}

void ZintraProxyPlugin::getDNSList(const QVariant &, const engine::MethodResult &result)
{
    result.success(QVariantMap{{"success", false}, {"error", QStringLiteral("No DNS servers found")}});
}

void ZintraProxyPlugin::showDockIcon(const QVariant &, const engine::MethodResult &result) { result.success(true); }

void ZintraProxyPlugin::hideDockIcon(const QVariant &, const engine::MethodResult &result) { result.success(true); }
