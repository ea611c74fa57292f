#pragma once
// The process-wide TLS trust: the system's roots plus the root shipped with the
// app, never the shipped one alone. Qt turns off its own on-demand lookup of the
// system's roots as soon as any certificate is added, so the system's roots are
// read explicitly, on a worker thread started with the app, and joined before the
// first TLS connection.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

class CertificateHelper {
public:
    // Starts reading the system's roots in the background; never fails.
    static void loadCustomCertificates();
    // The process-wide default TLS configuration. The first call waits for the
    // system's roots and trusts them together with the shipped certificates.
    static QSslConfiguration getSecurityContext();
    // The certificate assets, in load order.
    static QStringList certificateAssets();
    // Adds the PEM certificates in pem to the process-wide trust; false with *error
    // when it holds none.
    static bool _addTrustedCertificates(const QByteArray &pem, QString *error);
    // Forgets that the trust was set up, so the next getSecurityContext() reads
    // the stores again.
    static void _reset();

private:
    static bool s_contextReady;
};
