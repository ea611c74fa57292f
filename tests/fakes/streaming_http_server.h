#pragma once
// A loopback HTTP server whose every reply is a body made as it is sent: a given
// size (announced or not), an endless one, or one that trickles a byte at a
// time. It writes only as fast as the client reads, so an endless body costs
// neither side memory; it notes when the client hangs up. TLS when a
// certificate is given. On a thread of its own it goes on serving while the
// test's thread is kept busy, as a remote service does.
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <atomic>
#include <memory>

class QTcpServer;
class QThread;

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

    // Before listen.
    void setTls(const QSslCertificate &certificate, const QSslKey &key);
    bool listen();
    bool listenOnOwnThread();
    QString url(const QString &path) const;
    // For the connections that come next.
    void setBody(StreamedBody body);

    qint64 bytesSent() const { return m_counts->sent; }
    int requestCount() const { return m_counts->requests; }
    // Connections the client closed before the body ended.
    int hangUps() const { return m_counts->hangUps; }

private:
    struct Counts {
        std::atomic<qint64> sent = 0;
        std::atomic<int> requests = 0;
        std::atomic<int> hangUps = 0;
    };

    bool startListening();
    void serve(class QTcpSocket *socket);
    StreamedBody body() const;

    QTcpServer *m_server; // owned; lives on m_thread when there is one
    std::unique_ptr<QThread> m_thread;
    bool m_tls = false;
    mutable QMutex m_bodyLock;
    StreamedBody m_body;
    std::shared_ptr<Counts> m_counts = std::make_shared<Counts>();
};

} // namespace fakes
