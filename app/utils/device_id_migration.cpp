#include "utils/device_id_migration.h"

#include "utils/aes256.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/json_store_file.h"
#include "utils/log_categories.h"

#include <QDebug>

#include <optional>
#include <stdexcept>

namespace {


// The user-defined relays' file (SorvikManager's), whose passwords are enciphered under the device id.
QString relayFilePath() { return CommonUtil::getMydataDirectory() + QStringLiteral("/data/sorvik_servers.json"); }

// Rewrites the relay file with its passwords under newKey; answers the file as it
// was, or nothing when no password changed. Raises when the file cannot be written.
std::optional<nlohmann::ordered_json> reencipherRelayPasswords(const QString &oldKey, const QString &newKey)
{
    const JsonStoreFile::ReadResult file = JsonStoreFile::read(relayFilePath());
    if (file.state != JsonStoreFile::ReadState::Ok || !JsonStoreFile::isObjectArray(file.value))
        return std::nullopt;
    nlohmann::ordered_json relays = file.value;
    bool changed = false;
    for (auto &relay : relays) {
        const auto pass = relay.find("relayPass");
        if (pass == relay.end() || !pass->is_string())
            continue;
        // A password kept in the clear by an older version stays as it is.
        const std::optional<QString> plain =
            AES256::tryDecryptQuietly(oldKey, QString::fromStdString(pass->get<std::string>()));
        if (!plain)
            continue;
        const QString cipher = AES256::encryptToBase64(newKey, *plain);
        if (cipher.isEmpty())
            throw std::runtime_error("cannot encipher a relay password");
        *pass = cipher.toStdString();
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    JsonStoreFile::writeAtomically(relayFilePath(), relays);
    return file.value;
}

} // namespace

namespace DeviceIdMigration {

bool run(const QString &oldId, const QString &newId, const QPair<QString, QString> &cacheEntry)
{
    // The relay file first and the preferences (with the cache) last: until the
    // cache names the new id, a second run finds the old one and tries again, and
    // what is already under the new id no longer deciphers under the old.
    std::optional<nlohmann::ordered_json> relaysBefore;
    try {
        relaysBefore = reencipherRelayPasswords(oldId, newId);
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "the relay passwords cannot be enciphered again:" << e.what();
        return false;
    }
    if (AppSetting::reencipherSecrets(oldId, newId, cacheEntry))
        return true;
    qCWarning(lcSettings).noquote() << "the enciphered settings cannot be written under the new id";
    if (relaysBefore) {
        try {
            JsonStoreFile::writeAtomically(relayFilePath(), *relaysBefore);
        } catch (const std::exception &e) {
            qCWarning(lcSettings).noquote() << "the relay file cannot be restored:" << e.what();
        }
    }
    return false;
}

} // namespace DeviceIdMigration
