#include "host/legacy/user_core_manager.h"
#include "host/zintra_proxy_plugin.h"

namespace {
QVariant legacyReply()
{
    auto record = UserCoreManager::getUserInfo();
    if (!record)
        return {};
    record->insert(QStringLiteral("success"), true);
    return *record;
}
} // namespace

void ZintraProxyPlugin::getOldUserStatus(const QVariant &, const engine::MethodResult &result) { result.success(legacyReply()); }

void ZintraProxyPlugin::updateOldUser(const QVariant &, const engine::MethodResult &result)
{
    UserCoreManager::replaceWithEmptyRecord();
    result.success(legacyReply());
}
