#include "utils/certificate_helper.h"

#include "engine/asset_bundle.h"
#include "engine/system_trust.h"
#include "utils/log_categories.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QSslCertificate>
#include <exception>

bool CertificateHelper::s_contextReady = false;

QStringList CertificateHelper::certificateAssets()
{
    return {QStringLiteral("assets/res/isrgrootx1.pem")};
}

QCoro::Task<> CertificateHelper::loadCustomCertificates()
{
    if (s_contextReady)
        co_return;
    // Resumes on the UI thread once the worker has read the roots.
    co_await engine::SystemTrust::startLoading();
    getSecurityContext();
}

bool CertificateHelper::needsTrust(const QUrl &url)
{
    return !s_contextReady && url.scheme() == QLatin1String("https");
}

QCoro::Task<> CertificateHelper::readyFor(QUrl url)
{
    if (needsTrust(url))
        co_await loadCustomCertificates();
}

void CertificateHelper::_reset() { s_contextReady = false; }

bool CertificateHelper::_addTrustedCertificates(const QByteArray &pem, QString *error)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty() || certs.first().isNull()) {
        if (error)
            *error = QStringLiteral("no PEM certificate in the data");
        return false;
    }
    // Added to the explicit list that already holds the system's roots: a
    // configuration given certificates no longer looks the system's up by itself.
    QSslConfiguration config = getSecurityContext();
    QList<QSslCertificate> trusted = config.caCertificates();
    for (const QSslCertificate &cert : certs)
        if (!trusted.contains(cert))
            trusted.append(cert);
    config.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

QSslConfiguration CertificateHelper::getSecurityContext()
{
    if (s_contextReady)
        return QSslConfiguration::defaultConfiguration();
    s_contextReady = true;
    QList<QSslCertificate> trusted = engine::SystemTrust::takeRoots();
    if (trusted.isEmpty())
        qCWarning(lcNet).noquote() << QStringLiteral("⚠️ No system root certificates found");
    try {
        for (const QString &asset : certificateAssets()) {
            const std::optional<QByteArray> bytes = engine::AssetBundle::load(asset);
            const QList<QSslCertificate> certs = bytes ? QSslCertificate::fromData(*bytes, QSsl::Pem) : QList<QSslCertificate>();
            if (!certs.isEmpty() && !certs.first().isNull()) {
                for (const QSslCertificate &cert : certs) {
                    if (!trusted.contains(cert))
                        trusted.append(cert);
                }
                qCInfo(lcNet).noquote() << QStringLiteral("✅ Loaded certificate: ") + asset;
            } else {
                qCWarning(lcNet).noquote() << QStringLiteral("⚠️ Failed to load certificate ") + asset + QStringLiteral(": ")
                        + (bytes ? QStringLiteral("no PEM certificate in the data") : QStringLiteral("asset not found"));
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << QStringLiteral("❌ Error loading certificates: ") + QString::fromUtf8(e.what());
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(config);
    return config;
}
