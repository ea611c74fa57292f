#include "host/legacy/host_aes256.h"

#include "engine/aes_cbc.h"
#include "engine/base64.h"

#include <QStringDecoder>

#include <memory>

namespace host {
namespace {

std::optional<QByteArray> run(const QString &keyText, const QByteArray &data, bool encrypt)
{
    QByteArray key = keyText.toUtf8().left(32);
    key.append(32 - key.size(), '\0');
    return engine::AesCbc::run(encrypt, key, QByteArray(16, '\0'), data);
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
