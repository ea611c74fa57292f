#pragma once
// The app's HTTP client. The TLS trust (the system's roots and the shipped
// certificates) is set up before the client's first encrypted request rather
// than at start-up, so a session that speaks no HTTPS never loads the TLS
// library. Callers that can wait (zorvFetchOn) let a worker thread read the
// roots first; here the trust is read at once if nobody did.
#include <QNetworkAccessManager>

class TrustedNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};
