// The sharing library's one entry point: the table of its channel handlers. It
// needs nothing of the host module, so it loads into any program that has the
// channel (and, linked in, the host finds the table without loading it).
#include "host/share_dispatch.h"
#include "host/zintra_proxy_plugin.h"

extern "C" Q_DECL_EXPORT const host::ShareDispatch::Handlers *quorvix_share_handlers()
{
    static const host::ShareDispatch::Handlers handlers{
        &ZintraProxyPlugin::startDLNAServer,   &ZintraProxyPlugin::stopDLNAServer,   &ZintraProxyPlugin::getDLNAServerStatus,
        &ZintraProxyPlugin::startWebdavServer, &ZintraProxyPlugin::stopWebdavServer, &ZintraProxyPlugin::getWebdavServerStatus};
    return &handlers;
}
