#pragma once
// Preferences of the app's store that the host reads as well, declared once for both
// sides (app/ and host/ never include each other). The app's own list takes these
// rows in; the host reads them from the store under the same keys.
#include "contract/setting_list.h"

#include <QtGlobal>

// clang-format off
#define QUORVIX_SHARED_PREFERENCES(X) \
    /* A WebDAV upload's largest size, and the free space an upload must leave. */ \
    X(Value<qint64>, webdavMaxUploadBytes, "webdavMaxUploadBytes", 4LL << 30) \
    X(Value<qint64>, webdavMinFreeBytes, "webdavMinFreeBytes", 1LL << 30)
// clang-format on

namespace sharedpreference {

// A key and its default; each side reads it through its own store.
template <typename T>
class Value : public settinglist::Declared<T> {
public:
    using settinglist::Declared<T>::Declared;
    T defaultValue() const { return this->declaredDefault(); }
};

QUORVIX_SHARED_PREFERENCES(QUORVIX_DECLARE_SETTING)

} // namespace sharedpreference
