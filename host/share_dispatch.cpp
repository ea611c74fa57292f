#include "host/share_dispatch.h"

#include "contract/proxy_channel.h"
#include "engine/install_layout.h"
#include "host/log_categories.h"

#include <QDebug>
#include <QFile>

#include <dlfcn.h>
#include <mutex>
#include <optional>

// Defined by the sharing code; resolved only where it is linked in.
extern "C" const host::ShareDispatch::Handlers *quorvix_share_handlers() __attribute__((weak));

namespace host::ShareDispatch {

namespace {

std::mutex g_mutex;
std::optional<Handlers> g_handlers;
QString g_loadError;

// Beside the program or in the installed library folder; QUORVIX_SHARE_MODULE names another one.
QString modulePath()
{
    const QString chosen = qEnvironmentVariable("QUORVIX_SHARE_MODULE");
    return chosen.isEmpty() ? engine::programLibraryPath(QStringLiteral("libQuorvixShare.so")) : chosen;
}

// The handlers, loading the library the first time; none with g_loadError when it cannot be.
std::optional<Handlers> handlers()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_handlers || !g_loadError.isEmpty())
            return g_handlers;
    }
    const Handlers *table = nullptr;
    QString error;
    if (quorvix_share_handlers) {
        table = quorvix_share_handlers();
    } else {
        // Never closed: the servers it starts outlive the call.
        const QString path = modulePath();
        void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        auto entry = library ? reinterpret_cast<const Handlers *(*)()>(dlsym(library, "quorvix_share_handlers")) : nullptr;
        if (entry)
            table = entry();
        else
            error = library ? QStringLiteral("%1 has no entry point quorvix_share_handlers").arg(path)
                            : QString::fromLocal8Bit(dlerror());
    }
    std::lock_guard lock(g_mutex);
    if (table)
        g_handlers = *table;
    else if (g_loadError.isEmpty()) {
        g_loadError = error;
        qCWarning(lcShare).noquote() << "sharing is not available:" << g_loadError;
    }
    return g_handlers;
}

} // namespace

bool isShareMethod(const QString &method)
{
    using namespace proxychannel::method;
    for (const char *name : {startDLNAServer, stopDLNAServer, getDLNAServerStatus, startWebdavServer, stopWebdavServer, getWebdavServerStatus})
        if (method == QLatin1String(name))
            return true;
    return false;
}

void _forgetForTests()
{
    std::lock_guard lock(g_mutex);
    g_handlers.reset();
    g_loadError.clear();
}

void call(ZintraProxyPlugin *plugin, const QString &method, const QVariant &args, const engine::MethodResult &result)
{
    const std::optional<Handlers> table = handlers();
    if (!table) {
        QString error;
        {
            std::lock_guard lock(g_mutex);
            error = g_loadError;
        }
        result.success(QVariantMap{{QLatin1String(proxychannel::reply::success), false},
                                   {QLatin1String(proxychannel::reply::error), error}});
        return;
    }
    namespace name = proxychannel::method;
    const Handler handler = method == QLatin1String(name::startDLNAServer)       ? table->startDLNAServer
                            : method == QLatin1String(name::stopDLNAServer)      ? table->stopDLNAServer
                            : method == QLatin1String(name::getDLNAServerStatus) ? table->getDLNAServerStatus
                            : method == QLatin1String(name::startWebdavServer)   ? table->startWebdavServer
                            : method == QLatin1String(name::stopWebdavServer)    ? table->stopWebdavServer
                                                                                 : table->getWebdavServerStatus;
    (plugin->*handler)(args, result);
}

} // namespace host::ShareDispatch
