#include "utils/aes256.h"

#include "engine/aes_cbc.h"
#include "engine/base64.h"
#include "utils/log_categories.h"

#include <QDebug>
#include <QStringDecoder>

#include <memory>
#include <stdexcept>

namespace {

QByteArray runCipher(bool encrypt, const QByteArray &key, const QByteArray &input)
{
    static const QByteArray iv(16, '\0');
    QString error;
    const std::optional<QByteArray> out = engine::AesCbc::run(encrypt, key, iv, input, &error);
    if (!out)
        throw std::runtime_error(error.toStdString());
    return *out;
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
    return tryEncryptToBase64(keyText, plainText).value_or(QString());
}

std::optional<QString> AES256::tryEncryptToBase64(const QString &keyText, const QString &plainText)
{
    try {
        return QString::fromLatin1(_aesEncrypt(keyText, plainText.toUtf8()).toBase64());
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "Encryption error:" << e.what();
        return std::nullopt;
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
        qCWarning(lcSettings).noquote() << "Decryption error:" << error;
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
        // A leading U+FEFF is part of the text that was enciphered, not a byte order mark to drop.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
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
