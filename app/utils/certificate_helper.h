#pragma once
// Extra trusted certificates shipped with the app.
class CertificateHelper {
public:
    // Adds the shipped certificates to the process-wide TLS trust; never fails.
    static void loadCustomCertificates();
};
