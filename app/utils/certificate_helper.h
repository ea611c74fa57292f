#pragma once
// Extra trusted certificates shipped with the app (an intermediate and its root),
// added to the process-wide TLS trust on top of the system's store, so every later
// TLS connection of the app also accepts chains that end in them.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

class CertificateHelper {
public:
    // Adds the shipped certificates to the process-wide TLS trust; never fails.
    static void loadCustomCertificates();
    // The process-wide default TLS configuration; the shipped certificates are
    // added at the first call only, even when one of them failed to load.
    static QSslConfiguration getSecurityContext();
    // The certificate assets, in load order.
    static QStringList certificateAssets();
    // Adds the PEM certificates in pem to the process-wide trust; false with *error
    // when it holds none.
    static bool _addTrustedCertificates(const QByteArray &pem, QString *error);

private:
    static bool s_contextReady;
};
