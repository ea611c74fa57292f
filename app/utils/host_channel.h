#pragma once
// The channel to the native host, and the calls on it that the helper's
// configuration writers need as well as the proxy service. Every call goes
// through call(), which lets no channel failure through; each wrapper answers
// its own failure value.
#include "contract/proxy_channel.h"
#include "engine/method_channel.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace HostChannel {

// A channel over the current messenger (tests may replace the messenger).
engine::MethodChannel channel();

// What one call came to: the host's answer, no answer at all, or a failure of
// the channel itself.
struct Reply {
    enum class Outcome {
        Answered,      // value holds the host's non-null answer
        None,          // the host answered null
        PlatformError, // an error envelope or an undecodable reply: code, message
        NoHandler,     // nobody on the channel, or the method is not implemented: message
    };
    Outcome outcome = Outcome::None;
    QVariant value;
    QString code;
    QString message;

    bool failed() const { return outcome == Outcome::PlatformError || outcome == Outcome::NoHandler; }
    bool answeredMap() const { return outcome == Outcome::Answered && value.typeId() == QMetaType::QVariantMap; }
    // A map answer as it came; {"success": false} for any other answer or none.
    QVariantMap map() const;
    // {"success": false, "error": message or "Unknown error"}, with "code" for a platform error.
    QVariantMap failure() const;
};

// Sends method with arguments and never throws a channel failure.
QCoro::Task<Reply> call(QString method, QVariant arguments = {});
// As call, with the arguments encoded and the answer decoded on a worker thread:
// for calls that carry documents of megabytes.
QCoro::Task<Reply> callOffThread(QString method, QVariant arguments = {});

// "sm4Encrypt" or "sm4Decrypt" with {textKey: text, "password": password}; the
// text (a whole helper document) crosses the channel off the UI thread.
QCoro::Task<QVariantMap> sm4Call(QString method, QString textKey, QString text, QString password);

QCoro::Task<QVariantMap> getDNSList();
// The first usable IPv4 DNS server of the system, "8.8.8.8" when none.
QCoro::Task<QString> getSystemDNS();

} // namespace HostChannel
