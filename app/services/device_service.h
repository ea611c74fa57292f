#pragma once
// The machine's records on the account backend: the device access record made
// at start while nobody is signed in (the login record is AuthService's). Each
// record carries an MD5 token over the identity and the UTC date. Created where
// it is used; keep it alive until its task completes.
#include "utils/supabase_client.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class DeviceService {
public:
    explicit DeviceService(SupabaseClient *client);

    // The machine's public address (direct, not through the proxy); "127.0.0.1" when
    // none answered within boundMs for all the lookups (0: addressLookupBoundMs()).
    QCoro::Task<QString> getClientIp(int boundMs = 0);
    // The endpoint "addressLookupBoundMs".
    static int addressLookupBoundMs();
    // "deviceId", "platformName", "platformLite", "isVirtual", "isEmulator", "appVersion", "osVersion".
    QVariantMap getDeviceAndPlatformInfo() const;
    // The reply map, or nothing on any failure or refusal (each printed in one line).
    QCoro::Task<std::optional<QVariantMap>> recordDeviceAccess();

    // The user id of the sign-out record.
    static QString anonymousUserId();
    // The clock's date in UTC as yyyyMMdd.
    static QString dateStamp();
    // Lower-case hexadecimal MD5 of the UTF-8 text.
    static QString md5Hex(const QString &text);
    static constexpr int kAddressLookupBoundMs = 10000;
    // Tests fix the clock; an empty function restores the system clock.
    static void setClock(std::function<QDateTime()> clock);

private:
    QPointer<SupabaseClient> m_client;
};
