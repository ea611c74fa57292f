#include "engine/system_trust.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <future>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace engine::SystemTrust {

namespace {

std::mutex g_mutex;
std::future<QList<QSslCertificate>> g_pending;

QString locationFromEnv(const char *variable, const char *fallback)
{
    const QByteArray value = qgetenv(variable);
    return QFile::decodeName(value.isEmpty() ? QByteArray(fallback) : value);
}

// Appends the DER form of every PEM certificate in data that is not yet in seen.
void collectDer(const QByteArray &data, QSet<QByteArray> &seen, QList<QByteArray> &out)
{
    BIO *bio = BIO_new_mem_buf(data.constData(), int(data.size()));
    if (!bio)
        return;
    while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        unsigned char *der = nullptr;
        const int length = i2d_X509(certificate, &der);
        if (length > 0) {
            QByteArray bytes(reinterpret_cast<const char *>(der), length);
            if (!seen.contains(bytes)) {
                seen.insert(bytes);
                out.append(bytes);
            }
        }
        OPENSSL_free(der);
        X509_free(certificate);
    }
    BIO_free(bio);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<QSslCertificate> readRoots()
{
    QSet<QByteArray> seen;
    QList<QByteArray> der;
    collectDer(readAll(locationFromEnv(X509_get_default_cert_file_env(), X509_get_default_cert_file())), seen, der);
    // The folder holds one root per hash-named file ("5ad8a5d6.0"); on most systems
    // they repeat the bundle, which the de-duplication above absorbs.
    static const QRegularExpression hashName(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
    const QStringList folders =
            locationFromEnv(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Readable)) {
            if (hashName.match(name).hasMatch())
                collectDer(readAll(dir.filePath(name)), seen, der);
        }
    }
    QList<QSslCertificate> roots;
    roots.reserve(der.size());
    for (const QByteArray &bytes : der) {
        const QSslCertificate certificate(bytes, QSsl::Der);
        if (!certificate.isNull())
            roots.append(certificate);
    }
    return roots;
}

// Certificates must not outlive the application object (Qt's TLS backend goes with
// it): a load nobody took is waited for and dropped when the application ends.
void dropPending()
{
    std::future<QList<QSslCertificate>> pending;
    {
        std::lock_guard lock(g_mutex);
        pending = std::move(g_pending);
    }
    if (pending.valid())
        pending.get();
}

void startLoading()
{
    std::lock_guard lock(g_mutex);
    if (g_pending.valid())
        return;
    g_pending = std::async(std::launch::async, readRoots);
    static bool dropRegistered = false;
    if (!dropRegistered && QCoreApplication::instance()) {
        dropRegistered = true;
        qAddPostRoutine(dropPending);
    }
}

QList<QSslCertificate> takeRoots()
{
    std::future<QList<QSslCertificate>> pending;
    {
        std::lock_guard lock(g_mutex);
        pending = std::move(g_pending);
    }
    return pending.valid() ? pending.get() : readRoots();
}

} // namespace engine::SystemTrust
