#pragma once
// The process-wide TLS trust: the system's roots plus the certificates shipped
// with the app, never the shipped ones alone. Qt turns off its own on-demand
// lookup of the system's roots as soon as any certificate is added, so the
// system's roots are read explicitly, on a worker thread once the window is up,
// and the trust is in place before the app's own requests go out.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

class CertificateHelper {
public:
    // Sets the trust up without holding the UI thread: the system's roots are read
    // on a worker thread, then getSecurityContext() adds the shipped certificates.
    // Completes once the trust is the default TLS configuration; never fails.
    static QCoro::Task<> loadCustomCertificates();
    // The process-wide default TLS configuration. The first call sets the trust up:
    // it waits for the system's roots (or reads them) and adds the shipped
    // certificates, one printed line each. Later calls answer it at once.
    static QSslConfiguration getSecurityContext();
    // The certificate assets, in load order.
    static QStringList certificateAssets();
    // Adds the PEM certificates in pem to that trust, beside the system's roots and
    // the shipped ones; false with *error when it holds none.
    static bool _addTrustedCertificates(const QByteArray &pem, QString *error);
    // Forgets that the trust was set up, so the next getSecurityContext() reads
    // the stores again.
    static void _reset();

private:
    static bool s_contextReady;
};
