#include "host/legacy/host_aes256.h"

#include "engine/base64.h"

#include <QStringDecoder>
#include <openssl/evp.h>

#include <memory>

namespace host {
namespace {

std::optional<QByteArray> run(const QString &keyText, const QByteArray &data, bool encrypt)
{
    unsigned char key[32] = {};
    const QByteArray keyBytes = keyText.toUtf8().left(32);
    std::copy(keyBytes.begin(), keyBytes.end(), key);
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int tail = 0;
    auto *outPtr = reinterpret_cast<unsigned char *>(out.data());
    if (EVP_CipherUpdate(ctx.get(), outPtr, &written, reinterpret_cast<const unsigned char *>(data.constData()), int(data.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), outPtr + written, &tail) != 1)
        return std::nullopt;
    out.resize(written + tail);
    return out;
}

} // namespace

std::optional<QByteArray> AES256::AES256EncryptWithKey(const QString &key, const QByteArray &data) const { return run(key, data, true); }

std::optional<QByteArray> AES256::AES256DecryptWithKey(const QString &key, const QByteArray &data) const { return run(key, data, false); }

std::optional<QString> AES256::AES256EncToBase64(const QString &key, const QByteArray &data) const
{
    const auto cipher = AES256EncryptWithKey(key, data);
    if (!cipher)
        return std::nullopt;
    return QString::fromLatin1(cipher->toBase64());
}

std::optional<QString> AES256::AES256EncToBase64(const QString &key, const QString &strSrc) const { return AES256EncToBase64(key, strSrc.toUtf8()); }

std::optional<QByteArray> AES256::AES256DecFromBase64(const QString &key, const QString &strSrc) const
{
    const std::optional<QByteArray> decoded = engine::strictBase64(strSrc);
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    return AES256DecryptWithKey(key, *decoded);
}

std::optional<QString> AES256::AES256DecStrFromBase64(const QString &key, const QString &strSrc) const
{
    const auto plain = AES256DecFromBase64(key, strSrc);
    if (!plain)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*plain);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace host
