#pragma once
// A loopback HTTP server whose every reply is a body made as it is sent: a given
// size (announced or not), an endless one, or one that trickles a byte at a
// time. It writes only as fast as the client reads, so an endless body costs
// neither side memory; it notes when the client hangs up. TLS when a
// certificate is given.
#include <QByteArray>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

class QTcpServer;

namespace fakes {

struct StreamedBody {
    QByteArray contentType = "application/octet-stream";
    QByteArray head;          // the body's first bytes
    char fill = 'x';          // what follows them
    qint64 size = -1;         // whole body; -1: endless
    bool announceLength = true;
    int trickleMs = 0;        // > 0: one byte each interval
};

class StreamingHttpServer : public QObject {
    Q_OBJECT
public:
    explicit StreamingHttpServer(QObject *parent = nullptr);
    ~StreamingHttpServer() override;

    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    bool listen();
    QString url(const QString &path) const;
    void setBody(StreamedBody body) { m_body = std::move(body); }

    qint64 bytesSent() const { return m_sent; }
    int requestCount() const { return m_requests; }
    // Connections the client closed before the body ended.
    int hangUps() const { return m_hangUps; }

private:
    void serve(class QTcpSocket *socket);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    StreamedBody m_body;
    qint64 m_sent = 0;
    int m_requests = 0;
    int m_hangUps = 0;
};

} // namespace fakes
