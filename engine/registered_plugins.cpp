#include "engine/registered_plugins.h"

namespace engine {

PluginRegistrar *registerDeepLinksPlugin(PluginRegistry &registry)
{
    return registry.registrarForPlugin(QString::fromLatin1(kDeepLinksPlugin));
}

PluginRegistrar *registerSharingPlugin(PluginRegistry &registry)
{
    return registry.registrarForPlugin(QString::fromLatin1(kSharingPlugin));
}

PluginRegistrar *registerSqlitePlugin(PluginRegistry &registry)
{
    return registry.registrarForPlugin(QString::fromLatin1(kSqlitePlugin));
}

PluginRegistrar *registerScreenInfoPlugin(PluginRegistry &registry)
{
    return registry.registrarForPlugin(QString::fromLatin1(kScreenInfoPlugin));
}

} // namespace engine
