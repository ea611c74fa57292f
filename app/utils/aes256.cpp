#include "utils/aes256.h"

#include "engine/base64.h"

#include <QDebug>
#include <QStringDecoder>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray runCipher(bool encrypt, const QByteArray &key, const QByteArray &input)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("cannot create cipher context");
    static const unsigned char iv[16] = {};
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, iv, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("cipher initialisation failed");
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int finalLen = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
        throw std::runtime_error("cipher update failed");
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &finalLen) != 1)
        throw std::runtime_error(encrypt ? "cipher final failed" : "bad padding (wrong key or damaged text)");
    out.truncate(written + finalLen);
    return out;
}

} // namespace

QByteArray AES256::_prepareKey(const QString &keyText)
{
    QByteArray key = keyText.toUtf8().left(32);
    key.append(32 - key.size(), '\0');
    return key;
}

QByteArray AES256::_aesEncrypt(const QString &keyText, const QByteArray &plain)
{
    return runCipher(true, _prepareKey(keyText), plain);
}

QByteArray AES256::_aesDecrypt(const QString &keyText, const QByteArray &cipher)
{
    if (cipher.size() % 16 != 0 || cipher.isEmpty())
        throw std::runtime_error("cipher length is not a whole number of blocks");
    return runCipher(false, _prepareKey(keyText), cipher);
}

QString AES256::encryptToBase64(const QString &keyText, const QString &plainText)
{
    try {
        return QString::fromLatin1(_aesEncrypt(keyText, plainText.toUtf8()).toBase64());
    } catch (const std::exception &e) {
        qWarning().noquote() << "Encryption error:" << e.what();
        return {};
    }
}

QString AES256::decryptFromBase64(const QString &keyText, const QString &base64Text)
{
    return tryDecryptFromBase64(keyText, base64Text).value_or(QString());
}

std::optional<QString> AES256::tryDecryptFromBase64(const QString &keyText, const QString &base64Text)
{
    QString error;
    std::optional<QString> text = _decipher(keyText, base64Text, &error);
    if (!text)
        qWarning().noquote() << "Decryption error:" << error;
    return text;
}

std::optional<QString> AES256::tryDecryptQuietly(const QString &keyText, const QString &base64Text)
{
    return _decipher(keyText, base64Text, nullptr);
}

std::optional<QString> AES256::_decipher(const QString &keyText, const QString &base64Text, QString *error)
{
    try {
        const std::optional<QByteArray> decoded = engine::strictBase64(base64Text);
        if (!decoded)
            throw std::runtime_error("not valid Base64");
        const QByteArray plain = _aesDecrypt(keyText, *decoded);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(plain);
        if (utf8.hasError())
            throw std::runtime_error("deciphered bytes are not UTF-8");
        return text;
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return std::nullopt;
    }
}
