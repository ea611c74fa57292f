#include "engine/startup_warmup.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace engine {

namespace {

// Only decoded and dropped: the first certificate a process decodes sets up the
// TLS library's key decoders, about 3 ms that would otherwise fall on the UI
// thread. It is trusted nowhere and has no use beyond that.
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

} // namespace

StartupWarmUp::StartupWarmUp()
{
    // The TLS backend guards its loading and its default configuration, so this
    // may run beside the UI thread's first use of either.
    m_tls = std::thread([] {
        if (!QSslSocket::supportsSsl())
            return;
        QSslCertificate::fromData(QByteArray::fromRawData(kSampleCertificate, sizeof kSampleCertificate - 1));
        QSslConfiguration::defaultConfiguration();
    });
    // The font database's functions are safe from any thread; the metrics load the
    // default font's files, which the UI thread's first text then finds cached.
    m_fonts = std::thread([] {
        QFontDatabase::families();
        QFontMetrics(QGuiApplication::font()).horizontalAdvance(QLatin1Char('x'));
    });
}

StartupWarmUp::~StartupWarmUp() { wait(); }

void StartupWarmUp::wait()
{
    if (m_tls.joinable())
        m_tls.join();
    if (m_fonts.joinable())
        m_fonts.join();
}

} // namespace engine
