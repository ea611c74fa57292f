#pragma once
// A small HTTP server on 127.0.0.1 for fakes of remote services: plain HTTP on
// engine::HttpServer, or TLS (with a certificate from fakes::TestCa) on a
// QSslServer. Every reply closes its connection. Switches shared by every fake:
// a delay before each reply, an error status that replaces every reply, and
// the count of requests served.
#include "engine/http_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrlQuery>
#include <functional>
#include <memory>

class QSslServer;

namespace fakes {

struct FakeRequest {
    QByteArray method;
    QByteArray target;   // as on the request line
    QString path;        // percent-decoded, without the query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
};

struct FakeResponse {
    int status = 200;
    QByteArray contentType = "text/plain";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static FakeResponse json(const QByteArray &body, int status = 200);
    static FakeResponse text(const QByteArray &body, int status = 200);
};

class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // TLS with this certificate and key; call before listen.
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>" or "https://…"
    QString baseUrl() const;
    QString url(const QString &pathAndQuery) const { return baseUrl() + pathAndQuery; }

    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Switches.
    void setDelayMs(int ms) { m_delayMs = ms; }
    void setErrorStatus(int status) { m_errorStatus = status; }  // 0: off
    int requestCount() const { return m_requests.size(); }
    QList<FakeRequest> requests() const { return m_requests; }
    void resetRequests() { m_requests.clear(); }

private:
    friend class FakeTlsConnection;
    // Records the request and gives the reply the switches make of it.
    engine::HttpResponse respond(const engine::HttpRequest &request);
    QCoro::Task<engine::HttpResponse> respondLater(engine::HttpRequest request);

    engine::HttpServer m_http;
    std::unique_ptr<QSslServer> m_tls;
    Handler m_handler;
    int m_delayMs = 0;
    int m_errorStatus = 0;
    QList<FakeRequest> m_requests;
};

} // namespace fakes
