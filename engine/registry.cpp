#include "engine/registry.h"

namespace engine {

Registry &Registry::instance()
{
    static Registry registry;
    return registry;
}

void Registry::putErased(std::type_index type, std::unique_ptr<Service> service)
{
    removeErased(type);
    Service *raw = service.get();
    m_services.emplace_back(type, std::move(service));
    raw->onInit();
}

Service *Registry::findErased(std::type_index type) const
{
    for (const auto &[t, s] : m_services)
        if (t == type)
            return s.get();
    return nullptr;
}

bool Registry::removeErased(std::type_index type)
{
    for (auto it = m_services.begin(); it != m_services.end(); ++it) {
        if (it->first == type) {
            std::unique_ptr<Service> service = std::move(it->second);
            m_services.erase(it);
            service->onClose();
            return true;
        }
    }
    return false;
}

void Registry::clear()
{
    while (!m_services.empty()) {
        std::unique_ptr<Service> service = std::move(m_services.back().second);
        m_services.pop_back();
        service->onClose();
    }
}

} // namespace engine
