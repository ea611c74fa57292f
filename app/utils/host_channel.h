#pragma once
// The channel "quorvix.proxy" to the native host, and the calls on it that the
// helper's configuration writers need as well as the proxy service. None of them
// lets a channel failure through: each answers its own failure value.
#include "engine/method_channel.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace HostChannel {

// A channel over the current messenger (tests may replace the messenger).
engine::MethodChannel channel();

// {"success": false, "error": message or "Unknown error", "code": code}.
QVariantMap platformFailure(const engine::PlatformException &e);

// "sm4Encrypt" or "sm4Decrypt" with {textKey: text, "password": password}.
QCoro::Task<QVariantMap> sm4Call(QString method, QString textKey, QString text, QString password);

QCoro::Task<QVariantMap> getDNSList();
// The first usable IPv4 DNS server of the system, "8.8.8.8" when none.
QCoro::Task<QString> getSystemDNS();

} // namespace HostChannel
