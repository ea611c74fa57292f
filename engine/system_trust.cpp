#include "engine/system_trust.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>

#include <mutex>
#include <thread>

namespace engine::SystemTrust {

namespace {

// Where OpenSSL (the TLS library Qt uses here) looks by default on Debian, and the
// variables that move it.
constexpr char kDefaultBundle[] = "/usr/lib/ssl/cert.pem";
constexpr char kDefaultFolder[] = "/usr/lib/ssl/certs";

std::mutex g_mutex;
QFuture<QList<QSslCertificate>> g_pending;
bool g_pendingValid = false;

QString locationFromEnv(const char *variable, const char *fallback)
{
    const QByteArray value = qgetenv(variable);
    return QFile::decodeName(value.isEmpty() ? QByteArray(fallback) : value);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Base64 body of every PEM certificate block in data that is not yet in seen.
// The bundle and the hashed folder hold the same roots: they are told apart by
// their text, before anything is decoded.
void collectBlocks(const QByteArray &data, QSet<QByteArray> &seen, QList<QByteArray> &out)
{
    static const QByteArray begin("-----BEGIN CERTIFICATE-----");
    static const QByteArray end("-----END CERTIFICATE-----");
    qsizetype from = 0;
    while ((from = data.indexOf(begin, from)) >= 0) {
        const qsizetype bodyStart = from + begin.size();
        const qsizetype bodyEnd = data.indexOf(end, bodyStart);
        if (bodyEnd < 0)
            return;
        QByteArray body = data.mid(bodyStart, bodyEnd - bodyStart);
        body.replace('\r', QByteArray()).replace('\n', QByteArray()).replace(' ', QByteArray()).replace('\t', QByteArray());
        if (!body.isEmpty() && !seen.contains(body)) {
            seen.insert(body);
            out.append(body);
        }
        from = bodyEnd + end.size();
    }
}

} // namespace

QList<QSslCertificate> readRoots()
{
    QSet<QByteArray> seen;
    QList<QByteArray> blocks;
    collectBlocks(readAll(locationFromEnv("SSL_CERT_FILE", kDefaultBundle)), seen, blocks);
    // The folder holds one root per hash-named file ("5ad8a5d6.0"); on most systems
    // they repeat the bundle, which the comparison above absorbs.
    static const QRegularExpression hashName(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
    const QStringList folders = locationFromEnv("SSL_CERT_DIR", kDefaultFolder).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Readable)) {
            if (hashName.match(name).hasMatch())
                collectBlocks(readAll(dir.filePath(name)), seen, blocks);
        }
    }
    QList<QSslCertificate> roots;
    roots.reserve(blocks.size());
    for (const QByteArray &body : std::as_const(blocks)) {
        const QSslCertificate certificate(QByteArray::fromBase64(body), QSsl::Der);
        if (!certificate.isNull())
            roots.append(certificate);
    }
    return roots;
}

namespace {

// Certificates must not outlive the application object (Qt's TLS backend goes with
// it): a read nobody took is waited for and dropped when the application ends.
void dropPending()
{
    QFuture<QList<QSslCertificate>> pending;
    {
        std::lock_guard lock(g_mutex);
        if (!g_pendingValid)
            return;
        pending = g_pending;
        g_pending = {};
        g_pendingValid = false;
    }
    pending.waitForFinished();
}

} // namespace

QFuture<QList<QSslCertificate>> startLoading()
{
    std::lock_guard lock(g_mutex);
    if (g_pendingValid)
        return g_pending;
    QPromise<QList<QSslCertificate>> promise;
    g_pending = promise.future();
    g_pendingValid = true;
    promise.start();
    std::thread([promise = std::move(promise)]() mutable {
        promise.addResult(readRoots());
        promise.finish();
    }).detach();
    static bool dropRegistered = false;
    if (!dropRegistered && QCoreApplication::instance()) {
        dropRegistered = true;
        qAddPostRoutine(dropPending);
    }
    return g_pending;
}

QList<QSslCertificate> takeRoots()
{
    QFuture<QList<QSslCertificate>> pending;
    {
        std::lock_guard lock(g_mutex);
        if (!g_pendingValid)
            return readRoots();
        pending = g_pending;
        g_pending = {};
        g_pendingValid = false;
    }
    pending.waitForFinished();
    return pending.resultCount() > 0 ? pending.result() : QList<QSslCertificate>();
}

} // namespace engine::SystemTrust
