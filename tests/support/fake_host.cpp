#include "support/fake_host.h"

#include "contract/proxy_channel.h"
#include "engine/binary_messenger.h"
#include "engine/standard_codec.h"

#include "host/sm4.h"

namespace testenv {
namespace {

namespace method = proxychannel::method;
namespace key = proxychannel::key;
namespace replyKey = proxychannel::reply;

QVariantMap sm4Reply(const QString &method, const QVariant &arguments)
{
    const QVariantMap args = arguments.toMap();
    const QString password = args.value(QLatin1String(key::password)).toString();
    const bool encrypt = method == QLatin1String(method::sm4Encrypt);
    const QString input = args.value(QLatin1String(encrypt ? key::plainText : key::cipherHex)).toString();
    if (!password.isEmpty() && !input.isEmpty()) {
        if (encrypt)
            return {{QLatin1String(replyKey::success), true},
                    {QLatin1String(replyKey::cipherHex), sm4EncryptText(input, password)}};
        if (const auto plain = sm4DecryptText(input, password))
            return {{QLatin1String(replyKey::success), true}, {QLatin1String(replyKey::plain), *plain}};
    }
    return {{QLatin1String(replyKey::success), false}, {QLatin1String(replyKey::error), QString()}};
}

} // namespace

// The host's own text form, so files the core enciphers here are read as the host and the helper read them.
QString sm4EncryptText(const QString &plain, const QString &password)
{
    const QByteArray bytes = plain.toUtf8();
    const QByteArray key = password.toUtf8();
    const auto cipher = sm4::encryptText(std::string_view(bytes.constData(), size_t(bytes.size())), std::string_view(key.constData(), size_t(key.size())));
    return cipher ? QString::fromStdString(*cipher) : QString();
}

std::optional<QString> sm4DecryptText(const QString &cipherHex, const QString &password)
{
    const QByteArray text = cipherHex.toUtf8();
    const QByteArray key = password.toUtf8();
    const auto plain = sm4::decryptText(std::string_view(text.constData(), size_t(text.size())), std::string_view(key.constData(), size_t(key.size())));
    if (!plain)
        return std::nullopt;
    return QString::fromStdString(*plain);
}

FakeHost::FakeHost() : m_channel(QString::fromLatin1(proxychannel::kChannel))
{
    // On the messenger itself, as a method channel's handler is, to keep each call's bytes as well.
    engine::BinaryMessenger::instance().setMessageHandler(QString::fromLatin1(proxychannel::kChannel),
                                                          [this](const QByteArray &message, engine::BinaryMessenger::Reply reply) {
        engine::MethodResult result(std::move(reply));
        engine::MethodCall call;
        try {
            call = engine::StandardCodec::decodeMethodCall(message);
        } catch (const engine::CodecError &e) {
            result.error(QStringLiteral("decode-error"), QString::fromUtf8(e.what()));
            return;
        }
        handle(call, result, message);
    });
}

FakeHost::~FakeHost()
{
    m_channel.setMethodCallHandler(nullptr);
    // A call handed to the platform thread before still runs this host's handler:
    // it has run once an empty task queued behind it has.
    engine::BinaryMessenger::instance().runOnPlatformThreadBlocking([] {});
}

void FakeHost::answer(const QString &method, Answer a)
{
    QMutexLocker lock(&m_mutex);
    m_replies.remove(method);
    m_answers.insert(method, std::move(a));
}

void FakeHost::answer(const QString &method, Reply reply)
{
    QMutexLocker lock(&m_mutex);
    m_answers.remove(method);
    m_replies.insert(method, std::move(reply));
}

void FakeHost::answer(const QString &method, const QVariant &value) { answer(method, Answer::of(value)); }

void FakeHost::answerUnscripted(Answer a)
{
    QMutexLocker lock(&m_mutex);
    m_unscripted = std::move(a);
}

QStringList FakeHost::calls() const
{
    QStringList methods;
    for (const Call &c : received())
        methods.append(c.method);
    return methods;
}

QList<FakeHost::Call> FakeHost::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QList<FakeHost::Call> FakeHost::callsOf(const QString &method) const
{
    QList<Call> out;
    for (const Call &c : received())
        if (c.method == method)
            out.append(c);
    return out;
}

void FakeHost::handle(const engine::MethodCall &call, const engine::MethodResult &result, const QByteArray &encoded)
{
    std::optional<Answer> scripted;
    Reply reply;
    Answer unscripted;
    bool up = false;
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append({call.method, call.arguments, encoded});
        if (m_answers.contains(call.method))
            scripted = m_answers.value(call.method);
        reply = m_replies.value(call.method);
        unscripted = m_unscripted;
        up = m_serviceUp;
    }
    // What the answer does to the service a real host would run.
    const auto follow = [this, &call](const QVariant &answer) {
        QMutexLocker lock(&m_mutex);
        if (call.method == QLatin1String(method::startProxy)
            && answer.toMap().value(QLatin1String(replyKey::success)).toBool())
            m_serviceUp = true;
        else if (call.method == QLatin1String(method::stopProxy) && (answer.isNull() || answer.toBool()))
            m_serviceUp = false;
    };
    if (reply) {
        const QVariant answer = reply(call.arguments);
        follow(answer);
        return result.success(answer);
    }
    if (!scripted) {
        if (call.method == QLatin1String(method::getProxyStats)) {
            if (!up)
                return result.success(QVariantMap{{QLatin1String(replyKey::success), false}});
            const QVariantMap args = call.arguments.toMap();
            return result.success(
                QVariantMap{{QLatin1String(replyKey::success), true},
                            {QLatin1String(replyKey::remotePort), args.value(QLatin1String(key::socksPort))},
                            {QLatin1String(replyKey::httpPort), args.value(QLatin1String(key::httpPort))},
                            {QLatin1String(replyKey::localHost), QStringLiteral("127.0.0.1")}});
        }
        if (call.method == QLatin1String(method::stopProxy)) {
            follow(true);
            return result.success(true);
        }
        if (call.method == QLatin1String(method::sm4Encrypt) || call.method == QLatin1String(method::sm4Decrypt))
            return result.success(sm4Reply(call.method, call.arguments));
        for (const char *answeredTrue : {method::stopProxy, method::checkResetProxyConfig, method::showDockIcon, method::hideDockIcon})
            if (call.method == QLatin1String(answeredTrue))
                return result.success(true);
        // As the host answers it: counters without "success".
        if (call.method == QLatin1String(method::getNetworkStats))
            return result.success(QVariantMap{{QStringLiteral("bytesIn"), qint64(0)}, {QStringLiteral("bytesOut"), qint64(0)},
                                              {QStringLiteral("downloadSpeed"), 0.0}, {QStringLiteral("uploadSpeed"), 0.0},
                                              {QStringLiteral("isProxyRunning"), false}});
        scripted = unscripted;
    }
    switch (scripted->kind) {
    case Answer::Value: follow(scripted->value); result.success(scripted->value); break;
    case Answer::NoReply: follow(QVariant()); result.success(QVariant()); break;
    case Answer::Error: result.error(scripted->code, scripted->message); break;
    case Answer::NotImplemented: result.notImplemented(); break;
    }
}

} // namespace testenv
