#include "engine/plugin_registry.h"

namespace engine {

PluginRegistry &PluginRegistry::instance()
{
    static PluginRegistry registry;
    return registry;
}

PluginRegistrar *PluginRegistry::registrarForPlugin(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    for (const auto &r : m_registrars)
        if (r->name() == name)
            return r.get();
    m_registrars.push_back(std::make_unique<PluginRegistrar>(name));
    return m_registrars.back().get();
}

bool PluginRegistry::hasPlugin(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    for (const auto &r : m_registrars)
        if (r->name() == name)
            return true;
    return false;
}

QStringList PluginRegistry::registeredPlugins() const
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    for (const auto &r : m_registrars)
        names.append(r->name());
    return names;
}

void PluginRegistry::clear()
{
    QMutexLocker lock(&m_mutex);
    m_registrars.clear();
}

} // namespace engine
