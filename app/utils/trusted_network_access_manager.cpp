#include "utils/trusted_network_access_manager.h"

#include "utils/certificate_helper.h"

QNetworkReply *TrustedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                          QIODevice *outgoingData)
{
    if (CertificateHelper::needsTrust(request.url()))
        CertificateHelper::getSecurityContext();
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
}
