#include "host/zintra_proxy_plugin.h"

#include "host/log_categories.h"
#include "host/share_dispatch.h"

#include <QDebug>
#include <atomic>
#include <memory>
#include <vector>

namespace {
namespace method = proxychannel::method;

std::atomic<ZintraProxyPlugin *> g_instance{nullptr};

using Handler = void (ZintraProxyPlugin::*)(const QVariant &, const engine::MethodResult &);
struct Route {
    const char *method;
    Handler handler;
};

// Dispatch order of the method table; names compare exactly.
constexpr Route kRoutes[] = {
    {method::startProxy, &ZintraProxyPlugin::startProxy},
    {method::stopProxy, &ZintraProxyPlugin::stopProxy},
    {method::getProxyStats, &ZintraProxyPlugin::getProxyStats},
    {method::getNetworkStats, &ZintraProxyPlugin::getNetworkStats},
    {method::checkResetProxyConfig, &ZintraProxyPlugin::checkResetProxyConfig},
    {method::getDNSList, &ZintraProxyPlugin::getDNSList},
    {method::showDockIcon, &ZintraProxyPlugin::showDockIcon},
    {method::hideDockIcon, &ZintraProxyPlugin::hideDockIcon},
    {method::getOldUserStatus, &ZintraProxyPlugin::getOldUserStatus},
    {method::updateOldUser, &ZintraProxyPlugin::updateOldUser},
    {method::sm4Decrypt, &ZintraProxyPlugin::sm4Decrypt},
    {method::sm4Encrypt, &ZintraProxyPlugin::sm4Encrypt},
};
} // namespace

void ZintraProxyPlugin::registerWithRegistrar(engine::PluginRegistrar *registrar)
{
    auto channel = std::make_shared<engine::MethodChannel>(QString::fromLatin1(kChannelName), registrar->messenger());
    // Every plug-in made lives for the rest of the process (a test registers more
    // than one); the list keeps the earlier ones reachable.
    static std::vector<std::unique_ptr<ZintraProxyPlugin>> *made = new std::vector<std::unique_ptr<ZintraProxyPlugin>>;
    auto *plugin = made->emplace_back(std::make_unique<ZintraProxyPlugin>(channel)).get();
    g_instance.store(plugin);
    channel->setMethodCallHandler([plugin](const engine::MethodCall &call, const engine::MethodResult &result) {
        plugin->handleMethodCall(call, result);
    });
}

ZintraProxyPlugin *ZintraProxyPlugin::instance() { return g_instance.load(); }

ZintraProxyPlugin::ZintraProxyPlugin(std::shared_ptr<engine::MethodChannel> channel) : m_channel(std::move(channel)) {}

ZintraProxyPlugin::~ZintraProxyPlugin() = default;

void ZintraProxyPlugin::handleMethodCall(const engine::MethodCall &call, const engine::MethodResult &result)
{
    // The DLNA and WebDAV methods, from the sharing library.
    if (host::ShareDispatch::isShareMethod(call.method)) {
        host::ShareDispatch::call(this, call.method, call.arguments, result);
        return;
    }
    for (const Route &route : kRoutes) {
        if (call.method == QLatin1String(route.method)) {
            (this->*route.handler)(call.arguments, result);
            return;
        }
    }
    qCInfo(lcHostProxy).noquote() << "not implemented:" << call.method;
    result.notImplemented();
}

QString ZintraProxyPlugin::formatAppListToJSON(const QString &list)
{
    QStringList quoted;
    for (QString item : list.split(QLatin1Char(','))) {
        while (!item.isEmpty() && (item.front() == u' ' || item.front() == u'\t'))
            item.remove(0, 1);
        while (!item.isEmpty() && (item.back() == u' ' || item.back() == u'\t'))
            item.chop(1);
        if (!item.isEmpty())
            quoted.append(QLatin1Char('"') + item + QLatin1Char('"'));
    }
    return quoted.join(QLatin1Char(','));
}
