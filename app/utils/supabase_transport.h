#pragma once
// The HTTP client under the account backend client: Qt's client with ordinary
// certificate verification (a certificate that fails it is refused, never
// ignored), wrapped so that each request that does not already carry them gets
// "apikey" and "Authorization: Bearer <anonymous key>".
#include "utils/zorvProxyAdapter.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QString>
#include <memory>

#include <QCoro/QCoroTask>

class SupabaseTransport {
public:
    explicit SupabaseTransport(QString anonKey);
    ~SupabaseTransport();

    QString anonKey() const { return m_anonKey; }

    // Adds the missing headers and sends; gives up after timeoutMs (0: no limit).
    // The transport is held for the whole request.
    static QCoro::Task<HttpFetchResult> send(std::shared_ptr<SupabaseTransport> transport, HttpFetchRequest request,
                                             int timeoutMs);

    // One request on a client, abandoned after totalMs in all (0: never); the
    // result then has timedOut set. The request's own cancellation token still
    // cancels it. The client must outlive the task.
    static QCoro::Task<HttpFetchResult> fetchWithin(QNetworkAccessManager *client, HttpFetchRequest request,
                                                    int totalMs);

    // Connection time-out of every backend request.
    static constexpr int kConnectTimeoutMs = 15000;
    // The most an account call takes, from the user's click to its answer, when
    // nothing shorter is asked: the endpoint "accountCallBoundMs", else this.
    static constexpr int kCallBoundMs = 30000;
    static int callBoundMs();
    // What is left of a bound, at least 1 ms (a step past it times out at once); a
    // deadline that never expires leaves the most an int holds.
    static int msLeft(const QDeadlineTimer &deadline);

private:
    QString m_anonKey;
    std::unique_ptr<QNetworkAccessManager> m_client;
};
