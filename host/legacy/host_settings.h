#pragma once
// The keys and defaults of the host's own user defaults file (host::AppSetting),
// declared once, in the shape of every list of settings (contract/setting_list.h).
// Stored files hold these keys as spelled here.
#include "contract/setting_list.h"
#include "host/legacy/host_app_setting.h"

#include <QtGlobal>

// clang-format off
#define QUORVIX_HOST_SETTINGS(X) \
    /* The key that enciphers the helper's control token. */ \
    X(Value<QString>, helperTokenKey, "kestro_token_key", "Mv7#kQz2!rT9@pLx") \
    /* The signed-in user's enciphered record, and the id and token kept beside it. */ \
    X(Value<QString>, userRecord, "k_userinfo5", "") \
    X(Value<qint64>, userId, "k_UserID", 0) \
    X(Value<QString>, userToken, "k_UserToke", "")
// clang-format on

namespace host::HostSetting {

// A text or an integer of the host's defaults file.
template <typename T>
class Value;

template <>
class Value<QString> : public settinglist::Declared<const char *> {
public:
    using Declared::Declared;
    QString defaultValue() const { return QString::fromLatin1(declaredDefault()); }
    QString get() const { return AppSetting::getUserStrConfigWithDefault(key(), defaultValue()); }
};

template <>
class Value<qint64> : public settinglist::Declared<qint64> {
public:
    using Declared::Declared;
    qint64 defaultValue() const { return declaredDefault(); }
    qint64 get() const { return AppSetting::getUserIntConfigWithDefault(key(), declaredDefault()); }
};

QUORVIX_HOST_SETTINGS(QUORVIX_DECLARE_SETTING)

} // namespace host::HostSetting
