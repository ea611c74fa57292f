#pragma once
// Preferences of the app's store that the host reads as well, declared once for both
// sides (app/ and host/ never include each other). The app declares them in its own
// table from these.
#include "engine/export.h"
#include <QtGlobal>

QUORVIX_ENGINE_API_BEGIN

namespace engine::SharedPreference {

struct Integer {
    const char *key;
    qint64 defaultValue;
};

// A WebDAV upload's largest size, and the free space an upload must leave.
inline constexpr Integer webdavMaxUploadBytes{"webdavMaxUploadBytes", 4LL << 30};
inline constexpr Integer webdavMinFreeBytes{"webdavMinFreeBytes", 1LL << 30};

} // namespace engine::SharedPreference

QUORVIX_ENGINE_API_END
