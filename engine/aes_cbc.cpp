#include "engine/aes_cbc.h"
#include "engine/dynamic_symbols.h"

#include <dlfcn.h>
#include <mutex>
#include <openssl/evp.h>

namespace engine::AesCbc {

namespace {

// The functions of the OpenSSL 3 library that the cipher uses, found once.
struct Crypto {
    decltype(&EVP_CIPHER_CTX_new) ctxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) ctxFree = nullptr;
    decltype(&EVP_aes_256_cbc) aes256cbc = nullptr;
    decltype(&EVP_CipherInit_ex) init = nullptr;
    decltype(&EVP_CipherUpdate) update = nullptr;
    decltype(&EVP_CipherFinal_ex) final = nullptr;
    QString error;
};

const Crypto &crypto()
{
    static Crypto c;
    static std::once_flag once;
    std::call_once(once, [] {
        // Never closed: Qt's TLS backend may load the same library.
        void *library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            c.error = QStringLiteral("cannot load the cipher library: ") + QString::fromLocal8Bit(dlerror());
            return;
        }
        if (!resolveSymbol(library, "EVP_CIPHER_CTX_new", c.ctxNew) || !resolveSymbol(library, "EVP_CIPHER_CTX_free", c.ctxFree)
            || !resolveSymbol(library, "EVP_aes_256_cbc", c.aes256cbc) || !resolveSymbol(library, "EVP_CipherInit_ex", c.init)
            || !resolveSymbol(library, "EVP_CipherUpdate", c.update) || !resolveSymbol(library, "EVP_CipherFinal_ex", c.final)) {
            c = Crypto();
            c.error = QStringLiteral("the cipher library lacks AES-256-CBC");
        }
    });
    return c;
}

std::optional<QByteArray> fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> run(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input, QString *error)
{
    if (key.size() != 32 || iv.size() != 16)
        return fail(error, QStringLiteral("the key must have 32 bytes and the IV 16"));
    const Crypto &c = crypto();
    if (!c.ctxNew)
        return fail(error, c.error);
    EVP_CIPHER_CTX *ctx = c.ctxNew();
    if (!ctx)
        return fail(error, QStringLiteral("cannot create cipher context"));
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
    std::optional<QByteArray> result;
    QString why;
    if (c.init(ctx, c.aes256cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) {
        why = QStringLiteral("cipher initialisation failed");
    } else {
        QByteArray out(input.size() + 16, Qt::Uninitialized);
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        int written = 0;
        int tail = 0;
        if (c.update(ctx, o, &written, reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
            why = QStringLiteral("cipher update failed");
        else if (c.final(ctx, o + written, &tail) != 1)
            why = encrypt ? QStringLiteral("cipher final failed") : QStringLiteral("bad padding (wrong key or damaged text)");
        else
            result = out.left(written + tail);
    }
    c.ctxFree(ctx);
    if (!result)
        return fail(error, why);
    return result;
}

} // namespace engine::AesCbc
