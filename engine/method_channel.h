#pragma once
// A named method channel over the messenger with the standard codec.
// The app side awaits invokeMethod; the host side registers one handler that
// answers every call exactly once through a MethodResult.
#include "engine/export.h"
#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

#include <QCoro/QCoroTask>
#include <coroutine>
#include <optional>
#include <stdexcept>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// The host answered with an error envelope (or the reply could not be decoded).
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details = {})
        : std::runtime_error(message.toStdString()), code(std::move(code)), message(std::move(message)), details(std::move(details)) {}
    QString code;
    QString message;
    QVariant details;
};

// Nobody listens on the channel, or the handler answered not-implemented.
class MissingPluginException : public std::runtime_error {
public:
    explicit MissingPluginException(const QString &message) : std::runtime_error(message.toStdString()), message(message) {}
    QString message;
};

// The host's answer to one call. Copies share one answer: only the first counts.
class MethodResult {
public:
    explicit MethodResult(BinaryMessenger::Reply reply);
    void success(const QVariant &value = {}) const;
    void error(const QString &code, const QString &message = {}, const QVariant &details = {}) const;
    void notImplemented() const;

private:
    BinaryMessenger::Reply m_reply;
};

using MethodCallHandler = std::function<void(const MethodCall &call, const MethodResult &result)>;

class MethodChannel {
public:
    explicit MethodChannel(QString name, BinaryMessenger *messenger = &BinaryMessenger::instance());

    const QString &name() const { return m_name; }

    // Resolves to the reply value (null for "no reply"); throws PlatformException
    // or MissingPluginException. Must be awaited on the UI thread.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;
    // As invokeMethod, with the call encoded and the reply decoded on a worker
    // thread, and both freed on one: for calls that carry megabytes (a document
    // to encipher), which would hold the UI thread for tens of milliseconds each way.
    QCoro::Task<QVariant> invokeMethodOffThread(QString method, QVariant arguments = {}) const;

    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    // The reply's value, or the exception its envelope stands for.
    static QVariant valueOfReply(const QString &method, const QString &channel, const std::optional<QByteArray> &reply,
                                 std::optional<ReplyEnvelope> decoded = std::nullopt);

    QString m_name;
    BinaryMessenger *m_messenger;
};

} // namespace engine

QUORVIX_ENGINE_API_END
