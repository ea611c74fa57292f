#include "support/fake_host.h"

#include "engine/binary_messenger.h"

#include <openssl/evp.h>

#include <memory>

namespace testenv {
namespace {

QByteArray sm4(const QByteArray &input, const QString &password, bool encrypt)
{
    QByteArray key = password.toUtf8().left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(input.size() + 16, '\0');
    int n = 0, tail = 0;
    if (!EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nullptr, encrypt ? 1 : 0))
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (!EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
                          reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())))
        return {};
    if (!EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n, &tail))
        return {};
    out.resize(n + tail);
    return out;
}

QVariantMap sm4Reply(const QString &method, const QVariant &arguments)
{
    const QVariantMap args = arguments.toMap();
    const QString password = args.value(QStringLiteral("password")).toString();
    const bool encrypt = method == QLatin1String("sm4Encrypt");
    const QString input = args.value(encrypt ? QStringLiteral("plainText") : QStringLiteral("cipherHex")).toString();
    if (!password.isEmpty() && !input.isEmpty()) {
        if (encrypt)
            return {{QStringLiteral("success"), true}, {QStringLiteral("cipherHex"), sm4EncryptText(input, password)}};
        if (const auto plain = sm4DecryptText(input, password))
            return {{QStringLiteral("success"), true}, {QStringLiteral("plain"), *plain}};
    }
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), QString()}};
}

} // namespace

QString sm4EncryptText(const QString &plain, const QString &password)
{
    QByteArray bytes = plain.toUtf8();
    if (bytes.size() % 16)
        bytes.append(QByteArray(16 - bytes.size() % 16, '\0'));
    QStringList hex;
    for (const char c : sm4(bytes, password, true))
        hex.append(QString::asprintf("%02x", unsigned(quint8(c))));
    return hex.join(QLatin1Char(','));
}

std::optional<QString> sm4DecryptText(const QString &cipherHex, const QString &password)
{
    QByteArray bytes;
    for (const QString &pair : cipherHex.split(QLatin1Char(','))) {
        bool ok = false;
        const uint v = pair.toUInt(&ok, 16);
        if (!ok || pair.size() != 2)
            return std::nullopt;
        bytes.append(char(v));
    }
    if (bytes.isEmpty() || bytes.size() % 16)
        return std::nullopt;
    QByteArray plain = sm4(bytes, password, false);
    const qsizetype zero = plain.indexOf('\0');
    if (zero >= 0)
        plain.truncate(zero);
    return QString::fromUtf8(plain);
}

FakeHost::FakeHost() : m_channel(QStringLiteral("quorvix.proxy"))
{
    m_channel.setMethodCallHandler([this](const engine::MethodCall &call, const engine::MethodResult &result) { handle(call, result); });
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

void FakeHost::handle(const engine::MethodCall &call, const engine::MethodResult &result)
{
    std::optional<Answer> scripted;
    Reply reply;
    Answer unscripted;
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append({call.method, call.arguments});
        if (m_answers.contains(call.method))
            scripted = m_answers.value(call.method);
        reply = m_replies.value(call.method);
        unscripted = m_unscripted;
    }
    if (reply)
        return result.success(reply(call.arguments));
    if (!scripted) {
        if (call.method == QLatin1String("sm4Encrypt") || call.method == QLatin1String("sm4Decrypt"))
            return result.success(sm4Reply(call.method, call.arguments));
        static const QStringList answeredTrue{QStringLiteral("stopProxy"), QStringLiteral("checkResetProxyConfig"),
                                              QStringLiteral("showDockIcon"), QStringLiteral("hideDockIcon")};
        if (answeredTrue.contains(call.method))
            return result.success(true);
        scripted = unscripted;
    }
    switch (scripted->kind) {
    case Answer::Value: result.success(scripted->value); break;
    case Answer::NoReply: result.success(QVariant()); break;
    case Answer::Error: result.error(scripted->code, scripted->message); break;
    case Answer::NotImplemented: result.notImplemented(); break;
    }
}

} // namespace testenv
