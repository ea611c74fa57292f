#include "engine/startup_warmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslSocket>

#include <fontconfig/fontconfig.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace engine {

namespace {

// Only decoded and dropped: the first certificate a process decodes sets up the
// TLS library's key decoders. It is trusted nowhere and has no other use.
constexpr char kSampleCertificate[] = "-----BEGIN CERTIFICATE-----\n"
                                      "MIIBoTCCAUegAwIBAgIUQul9GDDS2knxwK8UPqJFgXvbVWcwCgYIKoZIzj0EAwIw\n"
                                      "JTEjMCEGA1UEAwwaUXVvcnZpeCBUTFMgd2FybS11cCBzYW1wbGUwIBcNMjYxMjE1\n"
                                      "MjEzMDM3WhgPMjEyNjExMjEyMTMwMzdaMCUxIzAhBgNVBAMMGlF1b3J2aXggVExT\n"
                                      "IHdhcm0tdXAgc2FtcGxlMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEGsbcMD5E\n"
                                      "tyFDaSqIyPs/lObIjMVMtfQjHXHklbuoX+z3bM74jR1OoPPhJO9a+XMVE6XcaOvp\n"
                                      "j4ZfjdRZJYPdmKNTMFEwHQYDVR0OBBYEFNw4gJiYnbfb2UFsrlJxls/WrGpgMB8G\n"
                                      "A1UdIwQYMBaAFNw4gJiYnbfb2UFsrlJxls/WrGpgMA8GA1UdEwEB/wQFMAMBAf8w\n"
                                      "CgYIKoZIzj0EAwIDSAAwRQIhAPxFgCos/OMVCOybCnqNbBYPLMLMxdkAmH5DfWq3\n"
                                      "do82AiAwVP3xc9yRjg4yCr0YqPblFD2IrAQR8TvAjaYI+EHCuA==\n"
                                      "-----END CERTIFICATE-----\n";

void setUpTls()
{
    if (!OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr))
        return;
    RAND_status();
    if (BIO *bio = BIO_new_mem_buf(kSampleCertificate, int(sizeof kSampleCertificate - 1))) {
        if (X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_get0_pubkey(certificate);
            X509_free(certificate);
        }
        BIO_free(bio);
    }
    if (SSL_CTX *context = SSL_CTX_new(TLS_client_method()))
        SSL_CTX_free(context);
}

} // namespace

StartupWarmUp::StartupWarmUp()
{
    // The font database's functions are safe from any thread, and the TLS backend
    // guards its loading, so both may run beside the UI thread's first use.
    m_fonts = std::thread([] {
        QFontDatabase::families();
        QFontMetrics(QGuiApplication::font()).horizontalAdvance(QLatin1Char('x'));
    });
    m_tls = std::thread([] {
        if (QSslSocket::supportsSsl())
            QSslCertificate::fromData(QByteArray::fromRawData(kSampleCertificate, sizeof kSampleCertificate - 1));
    });
}

void StartupWarmUp::beforeApplication()
{
    FcInit();
    setUpTls();
}

StartupWarmUp::~StartupWarmUp() { wait(); }

void StartupWarmUp::wait()
{
    if (m_fonts.joinable())
        m_fonts.join();
    if (m_tls.joinable())
        m_tls.join();
}

} // namespace engine
