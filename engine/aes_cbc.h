#pragma once
// AES-256-CBC with PKCS7 padding through the system's TLS library (OpenSSL's
// libcrypto), which is loaded the first time a text is enciphered or
// deciphered: start-up, which needs no cipher, does not load it.
#include "engine/export.h"
#include <QByteArray>
#include <QString>

#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine::AesCbc {

// The text enciphered (encrypt) or deciphered with a 32-byte key and a 16-byte
// IV; none when a step fails, with *error saying which (a wrong key or a damaged
// text shows as a bad padding).
std::optional<QByteArray> run(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input,
                              QString *error = nullptr);

} // namespace engine::AesCbc

QUORVIX_ENGINE_API_END
