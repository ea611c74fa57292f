// The DLNA media server and the WebDAV file server are not built on this
// platform: their start and stop calls answer as the table says, and their
// status calls always report that no server exists.
#include "host/zintra_proxy_plugin.h"

namespace {
QVariantMap noServer()
{
    return {{"success", false}, {"sharePath", QString()}, {"shareHost", QString()}};
}
} // namespace

void ZintraProxyPlugin::startDLNAServer(const QVariant &, const engine::MethodResult &result) { result.success(true); }
void ZintraProxyPlugin::stopDLNAServer(const QVariant &, const engine::MethodResult &result) { result.success(true); }
void ZintraProxyPlugin::getDLNAServerStatus(const QVariant &, const engine::MethodResult &result) { result.success(noServer()); }
void ZintraProxyPlugin::startWebdavServer(const QVariant &, const engine::MethodResult &result) { result.success(true); }
void ZintraProxyPlugin::stopWebdavServer(const QVariant &, const engine::MethodResult &result) { result.success(true); }
void ZintraProxyPlugin::getWebdavServerStatus(const QVariant &, const engine::MethodResult &result) { result.success(noServer()); }
