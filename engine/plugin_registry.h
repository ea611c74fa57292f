#pragma once
// Plug-ins register through named registrars, in an order the host chooses.
// The registry records that order; every registrar hands out the one messenger.
#include "engine/export.h"
#include "engine/binary_messenger.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class PluginRegistrar {
public:
    explicit PluginRegistrar(QString name) : m_name(std::move(name)) {}
    const QString &name() const { return m_name; }
    BinaryMessenger *messenger() const { return &BinaryMessenger::instance(); }

private:
    QString m_name;
};

class PluginRegistry {
public:
    static PluginRegistry &instance();

    // Hands out the registrar for a plug-in name and records the registration.
    PluginRegistrar *registrarForPlugin(const QString &name);
    bool hasPlugin(const QString &name) const;
    QStringList registeredPlugins() const; // in registration order
    // Forgets every registration, so the next window registers as on a fresh start
    // (between tests); channel handlers stay with the messenger.
    void clear();

private:
    mutable QMutex m_mutex;
    std::vector<std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace engine

QUORVIX_ENGINE_API_END
