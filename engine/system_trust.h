#pragma once
// The system's trusted roots, read where the TLS library itself looks for them:
// its default bundle file and hashed folder, or SSL_CERT_FILE and SSL_CERT_DIR
// when set. Reading and decoding them takes tens of milliseconds and loads the
// TLS library, so they are read on a worker thread when the first HTTPS request
// is about to go out, and that request waits for the result.
#include "engine/export.h"
#include <QFuture>
#include <QList>
#include <QSslCertificate>

QUORVIX_ENGINE_API_BEGIN

namespace engine::SystemTrust {

// Starts reading the roots on a worker thread, or answers the read under way;
// the future finishes when they are read. Later calls start nothing new until
// takeRoots() has returned.
QFuture<QList<QSslCertificate>> startLoading();

// The roots, waiting for a read under way (or reading them now when none was
// started). An unreadable store gives an empty list.
QList<QSslCertificate> takeRoots();

// Reads the roots on the calling thread.
QList<QSslCertificate> readRoots();

} // namespace engine::SystemTrust

QUORVIX_ENGINE_API_END
