#include "utils/certificate_helper.h"

void CertificateHelper::loadCustomCertificates() {}
