#pragma once
// Text cipher for secrets kept on this machine: AES-256-CBC, PKCS7, zero IV,
// key = the key text's first 32 UTF-8 bytes, zero-filled; stored as Base64.
#include <QByteArray>
#include <QString>

#include <optional>

class AES256 {
public:
    // The empty text when the cipher failed (with a printed line).
    static QString encryptToBase64(const QString &keyText, const QString &plainText);
    // None when the cipher failed, so that a caller never stores a secret as empty.
    static std::optional<QString> tryEncryptToBase64(const QString &keyText, const QString &plainText);
    static QString decryptFromBase64(const QString &keyText, const QString &base64Text);
    // None when the text does not decipher, so that an enciphered empty text and a
    // text stored in the clear can be told apart.
    static std::optional<QString> tryDecryptFromBase64(const QString &keyText, const QString &base64Text);
    // As above without the printed line, for trying a key on texts that need not be its.
    static std::optional<QString> tryDecryptQuietly(const QString &keyText, const QString &base64Text);

private:
    static std::optional<QString> _decipher(const QString &keyText, const QString &base64Text, QString *error);
    static QByteArray _prepareKey(const QString &keyText);
    static QByteArray _aesEncrypt(const QString &keyText, const QByteArray &plain);
    static QByteArray _aesDecrypt(const QString &keyText, const QByteArray &cipher);
};
