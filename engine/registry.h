#pragma once
// The registry of controllers and services by type, with start and close hooks.
#include "engine/export.h"
#include <QHash>
#include <QObject>
#include <memory>
#include <typeindex>
#include <vector>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class Service : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Service() override = default;
    // Runs when the service is registered.
    virtual void onInit() {}
    // Runs when the service is removed (or at the end of the process).
    virtual void onClose() {}
};

class Registry {
public:
    static Registry &instance();

    // Registers the service, replacing one of the same type, and runs its start hook.
    template <typename T>
    T *put(std::unique_ptr<T> service)
    {
        T *raw = service.get();
        putErased(std::type_index(typeid(T)), std::move(service));
        return raw;
    }
    template <typename T>
    T *find() const { return static_cast<T *>(findErased(std::type_index(typeid(T)))); }
    template <typename T>
    bool remove() { return removeErased(std::type_index(typeid(T))); }

    // Closes every service, in the reverse order of registration.
    void clear();

private:
    void putErased(std::type_index type, std::unique_ptr<Service> service);
    Service *findErased(std::type_index type) const;
    bool removeErased(std::type_index type);

    std::vector<std::pair<std::type_index, std::unique_ptr<Service>>> m_services;
};

template <typename T>
T *find() { return Registry::instance().find<T>(); }

} // namespace engine

QUORVIX_ENGINE_API_END
