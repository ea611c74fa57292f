#include "fake_host.h"

#include <openssl/evp.h>

#include <memory>

namespace coretest {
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

FakeHost::~FakeHost() { m_channel.setMethodCallHandler(nullptr); }

void FakeHost::answer(const QString &method, Answer a)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(method, std::move(a));
}

QList<FakeHost::Call> FakeHost::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QList<FakeHost::Call> FakeHost::callsOf(const QString &method) const
{
    QList<Call> out;
    for (const Call &c : calls())
        if (c.method == method)
            out.append(c);
    return out;
}

void FakeHost::handle(const engine::MethodCall &call, const engine::MethodResult &result)
{
    std::optional<Answer> scripted;
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append({call.method, call.arguments});
        if (m_answers.contains(call.method))
            scripted = m_answers.value(call.method);
    }
    if (!scripted && (call.method == QLatin1String("sm4Encrypt") || call.method == QLatin1String("sm4Decrypt"))) {
        const QVariantMap args = call.arguments.toMap();
        const QString password = args.value(QStringLiteral("password")).toString();
        const bool encrypt = call.method == QLatin1String("sm4Encrypt");
        const QString input = args.value(encrypt ? QStringLiteral("plainText") : QStringLiteral("cipherHex")).toString();
        QVariantMap reply{{QStringLiteral("success"), false}, {QStringLiteral("error"), QString()}};
        if (!password.isEmpty() && !input.isEmpty()) {
            if (encrypt) {
                reply = {{QStringLiteral("success"), true}, {QStringLiteral("cipherHex"), sm4EncryptText(input, password)}};
            } else if (const auto plain = sm4DecryptText(input, password)) {
                reply = {{QStringLiteral("success"), true}, {QStringLiteral("plain"), *plain}};
            }
        }
        result.success(reply);
        return;
    }
    if (!scripted) {
        result.notImplemented();
        return;
    }
    switch (scripted->kind) {
    case Answer::Value: result.success(scripted->value); break;
    case Answer::NoReply: result.success(QVariant()); break;
    case Answer::Error: result.error(scripted->code, scripted->message); break;
    case Answer::NotImplemented: result.notImplemented(); break;
    }
}

} // namespace coretest
