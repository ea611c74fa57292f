#pragma once
// The keys and defaults of the host's own user defaults file (host::AppSetting),
// declared once. Stored files hold these keys as spelled here.
#include "host/legacy/host_app_setting.h"

#include <QtGlobal>

namespace host::HostSetting {

struct Text {
    const char *key;
    const char *defaultValue;
};
struct Integer {
    const char *key;
    qint64 defaultValue;
};

// The key that enciphers the helper's control token.
inline constexpr Text helperTokenKey{"kestro_token_key", "Mv7#kQz2!rT9@pLx"};
// The signed-in user's enciphered record, and the id and token kept beside it.
inline constexpr Text userRecord{"k_userinfo5", ""};
inline constexpr Integer userId{"k_UserID", 0};
inline constexpr Text userToken{"k_UserToke", ""};

inline QString key(const Text &s) { return QLatin1String(s.key); }
inline QString key(const Integer &s) { return QLatin1String(s.key); }
inline QString get(const Text &s) { return AppSetting::getUserStrConfigWithDefault(key(s), QLatin1String(s.defaultValue)); }
inline int get(const Integer &s) { return AppSetting::getUserIntConfigWithDefault(key(s), s.defaultValue); }

} // namespace host::HostSetting
