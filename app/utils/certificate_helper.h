#pragma once
// The process-wide TLS trust: the system's roots plus the certificates shipped
// with the app, never the shipped ones alone. Qt turns off its own on-demand
// lookup of the system's roots as soon as any certificate is added, so the
// system's roots are read explicitly. Reading them loads the TLS library, so it
// happens when the first HTTPS request is about to go out, not at start-up.
#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

class CertificateHelper {
public:
    // Sets the trust up without holding the UI thread: the system's roots are read
    // on a worker thread, then getSecurityContext() adds the shipped certificates.
    // Completes once the trust is the default TLS configuration; never fails.
    static QCoro::Task<> loadCustomCertificates();
    // Completes once a request to url may go out: at once unless it is an HTTPS
    // request and the trust is not set up yet, which it then sets up as above.
    static QCoro::Task<> readyFor(QUrl url);
    // True for an HTTPS address while the trust is not set up.
    static bool needsTrust(const QUrl &url);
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
