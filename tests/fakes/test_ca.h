#pragma once
// A certificate authority made fresh for one test process (OpenSSL), and server
// certificates it signs for 127.0.0.1, ::1 and localhost.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace fakes {

struct IssuedCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

class TestCa {
public:
    explicit TestCa(const QString &commonName = QStringLiteral("Quorvix Test CA"));
    ~TestCa();
    TestCa(const TestCa &) = delete;
    TestCa &operator=(const TestCa &) = delete;

    QSslCertificate certificate() const { return m_cert; }
    QByteArray certificatePem() const { return m_cert.toPem(); }

    // A leaf for the names and addresses given (defaults: localhost, 127.0.0.1, ::1).
    IssuedCertificate issueServerCertificate(
        const QStringList &dnsNames = {QStringLiteral("localhost")},
        const QStringList &ipAddresses = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}) const;

private:
    void *m_key = nullptr;   // EVP_PKEY
    void *m_x509 = nullptr;  // X509
    QSslCertificate m_cert;
};

} // namespace fakes
