#include "engine/method_channel.h"

#include "engine/release_aside.h"

#include <QDebug>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <utility>

#include <QCoro/QCoroFuture>

namespace engine {

MethodResult::MethodResult(BinaryMessenger::Reply reply) : m_reply(std::move(reply)) {}

void MethodResult::success(const QVariant &value) const
{
    QByteArray bytes;
    try {
        bytes = StandardCodec::encodeSuccessEnvelope(value);
    } catch (const CodecError &e) {
        bytes = StandardCodec::encodeErrorEnvelope(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
    m_reply(bytes);
}

void MethodResult::error(const QString &code, const QString &message, const QVariant &details) const
{
    QByteArray bytes;
    try {
        bytes = StandardCodec::encodeErrorEnvelope(code, message, details);
    } catch (const CodecError &) {
        bytes = StandardCodec::encodeErrorEnvelope(code, message);
    }
    m_reply(bytes);
}

void MethodResult::notImplemented() const { m_reply(QByteArray()); }

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger) : m_name(std::move(name)), m_messenger(messenger) {}

namespace {

struct CallOutcome {
    std::optional<QByteArray> reply;
};

// Sends at suspension and resumes the coroutine when the UI thread receives the reply.
class ReplyAwaiter {
public:
    ReplyAwaiter(BinaryMessenger *messenger, QString channel, QByteArray message)
        : m_messenger(messenger), m_channel(std::move(channel)), m_message(std::move(message)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        auto outcome = m_outcome;
        m_messenger->send(m_channel, m_message, [outcome, handle](std::optional<QByteArray> reply) {
            outcome->reply = std::move(reply);
            handle.resume();
        });
    }

    std::optional<QByteArray> await_resume() { return std::move(m_outcome->reply); }

private:
    BinaryMessenger *m_messenger;
    QString m_channel;
    QByteArray m_message;
    std::shared_ptr<CallOutcome> m_outcome = std::make_shared<CallOutcome>();
};

} // namespace

QVariant MethodChannel::valueOfReply(const QString &method, const QString &channel, const std::optional<QByteArray> &reply,
                                     std::optional<ReplyEnvelope> decoded)
{
    if (!reply)
        throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
    ReplyEnvelope env;
    if (decoded) {
        env = std::move(*decoded);
    } else {
        try {
            env = StandardCodec::decodeEnvelope(*reply);
        } catch (const CodecError &e) {
            throw PlatformException(QStringLiteral("decode-error"), QString::fromUtf8(e.what()));
        }
    }
    switch (env.kind) {
    case ReplyEnvelope::Kind::Success:
        return env.value;
    case ReplyEnvelope::Kind::Error:
        throw PlatformException(env.errorCode, env.errorMessage, env.errorDetails);
    case ReplyEnvelope::Kind::NotImplemented:
        break;
    }
    throw MissingPluginException(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    QByteArray message;
    try {
        message = StandardCodec::encodeMethodCall({method, arguments});
    } catch (const CodecError &e) {
        throw PlatformException(QStringLiteral("argument-error"), QString::fromUtf8(e.what()));
    }
    const QString channel = m_name;
    const std::optional<QByteArray> reply = co_await ReplyAwaiter(m_messenger, channel, message);
    co_return valueOfReply(method, channel, reply);
}

namespace {

// Runs work on the global thread pool; the future holds its result.
template <typename T, typename Work>
QFuture<T> onWorker(Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

struct EncodedCall {
    QByteArray message;
    QString error; // the codec's refusal, when message is empty
};

struct DecodedReply {
    std::optional<ReplyEnvelope> envelope;
    QString error; // the codec's reason, when there is no envelope
};

} // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethodOffThread(QString method, QVariant arguments) const
{
    QFuture<EncodedCall> encoding = onWorker<EncodedCall>([method, arguments] {
        try {
            return EncodedCall{StandardCodec::encodeMethodCall({method, arguments}), {}};
        } catch (const CodecError &e) {
            return EncodedCall{{}, QString::fromUtf8(e.what())};
        }
    });
    // Nothing of the caller's stays shared with the worker once it is done.
    arguments = QVariant();
    EncodedCall call = co_await encoding;
    encoding = QFuture<EncodedCall>();
    if (call.message.isEmpty())
        throw PlatformException(QStringLiteral("argument-error"), call.error);
    const QString channel = m_name;
    std::optional<QByteArray> reply = co_await ReplyAwaiter(m_messenger, channel, call.message);
    // The encoded call and its reply can be megabytes; they are freed on a worker.
    releaseAside(std::move(call.message));
    if (!reply || reply->isEmpty())
        co_return valueOfReply(method, channel, reply);
    QFuture<DecodedReply> decoding = onWorker<DecodedReply>([bytes = *reply] {
        try {
            return DecodedReply{StandardCodec::decodeEnvelope(bytes), {}};
        } catch (const CodecError &e) {
            return DecodedReply{std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    DecodedReply decoded = co_await decoding;
    decoding = QFuture<DecodedReply>();
    releaseAside(std::exchange(*reply, QByteArray()));
    if (!decoded.envelope)
        throw PlatformException(QStringLiteral("decode-error"), decoded.error);
    co_return valueOfReply(method, channel, reply, std::move(decoded.envelope));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, nullptr);
        return;
    }
    m_messenger->setMessageHandler(m_name, [handler](const QByteArray &message, BinaryMessenger::Reply reply) {
        MethodResult result(std::move(reply));
        MethodCall call;
        try {
            call = StandardCodec::decodeMethodCall(message);
        } catch (const CodecError &e) {
            result.error(QStringLiteral("decode-error"), QString::fromUtf8(e.what()));
            return;
        }
        handler(call, result);
    });
}

} // namespace engine
