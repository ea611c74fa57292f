#include "host/zintra_proxy_plugin.h"

void ZintraProxyPlugin::sm4Encrypt(const QVariant &, const engine::MethodResult &result)
{
    result.success(QVariantMap{{"success", false}, {"error", QString()}});
}

void ZintraProxyPlugin::sm4Decrypt(const QVariant &, const engine::MethodResult &result)
{
    result.success(QVariantMap{{"success", false}, {"error", QString()}});
}
