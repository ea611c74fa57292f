#include "fakes/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace fakes {

namespace {

EVP_PKEY *newKey()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("EC key generation failed");
    return key;
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509 *newCertificate(EVP_PKEY *subjectKey, const QString &cn)
{
    X509 *cert = X509_new();
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, subjectKey);
    X509_NAME *name = X509_get_subject_name(cert);
    const QByteArray cnUtf8 = cn.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cnUtf8.constData()),
                               -1, -1, 0);
    return cert;
}

QByteArray certPem(X509 *cert)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(len));
    BIO_free(bio);
    return out;
}

QByteArray keyPem(EVP_PKEY *key)
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(len));
    BIO_free(bio);
    return out;
}

} // namespace

TestCa::TestCa(const QString &commonName)
{
    // Two authorities of one name in one process (both trusted) would let
    // verification pick the wrong issuer: each gets a name of its own.
    static int made = 0;
    EVP_PKEY *key = newKey();
    X509 *cert = newCertificate(key, QStringLiteral("%1 %2").arg(commonName).arg(++made));
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    X509_sign(cert, key, EVP_sha256());
    m_key = key;
    m_x509 = cert;
    m_cert = QSslCertificate(certPem(cert), QSsl::Pem);
}

TestCa::~TestCa()
{
    X509_free(static_cast<X509 *>(m_x509));
    EVP_PKEY_free(static_cast<EVP_PKEY *>(m_key));
}

IssuedCertificate TestCa::issueServerCertificate(const QStringList &dnsNames, const QStringList &ipAddresses) const
{
    auto *caCert = static_cast<X509 *>(m_x509);
    EVP_PKEY *key = newKey();
    X509 *cert = newCertificate(key, dnsNames.isEmpty() ? ipAddresses.value(0) : dnsNames.first());
    X509_set_issuer_name(cert, X509_get_subject_name(caCert));
    QStringList san;
    for (const QString &n : dnsNames)
        san << QStringLiteral("DNS:") + n;
    for (const QString &ip : ipAddresses)
        san << QStringLiteral("IP:") + ip;
    addExtension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, caCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert, caCert, NID_ext_key_usage, "serverAuth");
    addExtension(cert, caCert, NID_subject_alt_name, san.join(QLatin1Char(',')).toUtf8().constData());
    X509_sign(cert, static_cast<EVP_PKEY *>(m_key), EVP_sha256());
    IssuedCertificate out{QSslCertificate(certPem(cert), QSsl::Pem), QSslKey(keyPem(key), QSsl::Ec, QSsl::Pem)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

} // namespace fakes
