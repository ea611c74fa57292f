#pragma once
// The host's own AES-256-CBC (PKCS7 padding, all-zero IV) for the legacy account
// record; the key is the key text's UTF-8 bytes, at most 32, zero-filled to 32.
#include <QByteArray>
#include <QString>
#include <optional>

namespace host {

class AES256 {
public:
    std::optional<QByteArray> AES256EncryptWithKey(const QString &key, const QByteArray &data) const;
    // None when the cipher fails, also on bad padding.
    std::optional<QByteArray> AES256DecryptWithKey(const QString &key, const QByteArray &data) const;
    std::optional<QString> AES256EncToBase64(const QString &key, const QByteArray &data) const;
    std::optional<QString> AES256EncToBase64(const QString &key, const QString &strSrc) const;
    std::optional<QByteArray> AES256DecFromBase64(const QString &key, const QString &strSrc) const;
    // None when the text is not Base64, does not decipher or is not UTF-8.
    std::optional<QString> AES256DecStrFromBase64(const QString &key, const QString &strSrc) const;
};

} // namespace host
