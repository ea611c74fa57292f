#pragma once
// The channel's six DLNA and WebDAV methods live in a library of their own
// (libQuorvixShare.so, with the UPnP kit, the HTTP server library and its TLS
// library), loaded the first time one of them is called: start-up does not
// load or relocate what only sharing needs. A program that links the sharing
// code in (the tests) finds its handlers without loading anything.
#include "engine/method_channel.h"

#include <QString>
#include <QVariant>

class ZintraProxyPlugin;

namespace host::ShareDispatch {

using Handler = void (ZintraProxyPlugin::*)(const QVariant &, const engine::MethodResult &);

struct Handlers {
    Handler startDLNAServer, stopDLNAServer, getDLNAServerStatus;
    Handler startWebdavServer, stopWebdavServer, getWebdavServerStatus;
};

// True for the six method names.
bool isShareMethod(const QString &method);

// Answers the call through the sharing library, loading it when needed. When it
// cannot be loaded the call fails as the method's own failure would: false for
// the status calls' "success", and the reason in "error".
void call(ZintraProxyPlugin *plugin, const QString &method, const QVariant &args, const engine::MethodResult &result);

// Forgets a failed or finished load, so the next call tries again (tests; the
// library itself stays loaded).
void _forgetForTests();

} // namespace host::ShareDispatch
