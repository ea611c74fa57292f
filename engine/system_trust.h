#pragma once
// The system's trusted roots, read where the TLS library itself looks for them:
// its default bundle file and hashed folder, or SSL_CERT_FILE and SSL_CERT_DIR
// when set. Reading and decoding them takes tens of milliseconds, so start-up
// begins it on a worker thread and the first TLS user waits for the result.
#include <QList>
#include <QSslCertificate>

namespace engine::SystemTrust {

// Starts reading the roots in the background; later calls do nothing until
// takeRoots() has returned.
void startLoading();

// The roots, waiting for a load under way (or reading them now when none was
// started). An unreadable store gives an empty list.
QList<QSslCertificate> takeRoots();

// Reads the roots on the calling thread.
QList<QSslCertificate> readRoots();

} // namespace engine::SystemTrust
