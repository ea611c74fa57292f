#pragma once
// A change of the device id with nothing lost: the secrets enciphered under the
// old id (the enciphered preferences, the relay file's passwords) are enciphered
// again under the new one, and the device-id cache is written with them.
#include <QPair>
#include <QString>

namespace DeviceIdMigration {

// True once every secret and the cache entry are written under newId. False when
// a write failed; then the preferences and the relay file are as they were.
bool run(const QString &oldId, const QString &newId, const QPair<QString, QString> &cacheEntry);

} // namespace DeviceIdMigration
