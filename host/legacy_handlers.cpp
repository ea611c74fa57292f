#include "host/zintra_proxy_plugin.h"

void ZintraProxyPlugin::getOldUserStatus(const QVariant &, const engine::MethodResult &result) { result.success(QVariant()); }

void ZintraProxyPlugin::updateOldUser(const QVariant &, const engine::MethodResult &result) { result.success(QVariant()); }
