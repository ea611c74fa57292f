// Proxy start, stop, status and reset. Until the helper tool control exists,
// each answers its specified failure reply.
#include "host/zintra_proxy_plugin.h"

void ZintraProxyPlugin::startProxy(const QVariant &, const engine::MethodResult &result)
{
    result.success(QVariantMap{{"success", false}, {"wait", false}, {"error", QStringLiteral("✗ Failed to launch kestro/Quorvix")}});
}

void ZintraProxyPlugin::stopProxy(const QVariant &, const engine::MethodResult &result)
{
    setProxyIsRunning(false);
    result.success(true);
}

void ZintraProxyPlugin::getProxyStats(const QVariant &, const engine::MethodResult &result)
{
    result.success(QVariantMap{{"success", false}});
}

void ZintraProxyPlugin::checkResetProxyConfig(const QVariant &, const engine::MethodResult &result)
{
    result.success(true);
}

void ZintraProxyPlugin::doCheckResetProxyConfig() {}
