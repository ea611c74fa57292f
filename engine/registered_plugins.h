#pragma once
// Plug-ins the app only registers: each records itself in the plug-in registry.
#include "engine/plugin_registry.h"

namespace engine {

inline constexpr const char kDeepLinksPlugin[] = "DeepLinks";
inline constexpr const char kSharingPlugin[] = "Sharing";
inline constexpr const char kSqlitePlugin[] = "Sqlite";
inline constexpr const char kScreenInfoPlugin[] = "ScreenInfo";

PluginRegistrar *registerDeepLinksPlugin(PluginRegistry &registry);
PluginRegistrar *registerSharingPlugin(PluginRegistry &registry);
PluginRegistrar *registerSqlitePlugin(PluginRegistry &registry);
PluginRegistrar *registerScreenInfoPlugin(PluginRegistry &registry);

} // namespace engine
