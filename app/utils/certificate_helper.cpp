#include "utils/certificate_helper.h"

#include "engine/asset_bundle.h"

#include <QDebug>
#include <QSslCertificate>
#include <exception>

bool CertificateHelper::s_contextReady = false;

QStringList CertificateHelper::certificateAssets()
{
    return {QStringLiteral("assets/certs/lets-encrypt-r3.pem"), QStringLiteral("assets/certs/isrgrootx1.pem")};
}

void CertificateHelper::loadCustomCertificates()
{
    getSecurityContext();
}

bool CertificateHelper::_addTrustedCertificates(const QByteArray &pem, QString *error)
{
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certs.isEmpty() || certs.first().isNull()) {
        if (error)
            *error = QStringLiteral("no PEM certificate in the data");
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Adding (unlike setting) keeps Qt's on-demand use of the system store, so the
    // system's roots stay trusted without parsing all of them at start-up.
    config.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

QSslConfiguration CertificateHelper::getSecurityContext()
{
    if (s_contextReady)
        return QSslConfiguration::defaultConfiguration();
    s_contextReady = true;
    try {
        for (const QString &asset : certificateAssets()) {
            const std::optional<QByteArray> bytes = engine::AssetBundle::load(asset);
            QString error = QStringLiteral("asset not found");
            if (bytes && _addTrustedCertificates(*bytes, &error))
                qInfo().noquote() << QStringLiteral("✅ Loaded certificate: ") + asset;
            else
                qWarning().noquote() << QStringLiteral("⚠️ Failed to load certificate ") + asset
                        + QStringLiteral(": ") + error;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("❌ Error loading certificates: ") + QString::fromUtf8(e.what());
    }
    return QSslConfiguration::defaultConfiguration();
}
