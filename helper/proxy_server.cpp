#include "helper/proxy_server.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaxHead = 64 * 1024;
// Reading from one side pauses while this much waits to be written to the other.
constexpr qsizetype kHighWater = 1024 * 1024;
constexpr qsizetype kChunk = 256 * 1024;

// What a handshake asks for once it has read enough: a reply now (and maybe the end),
// or a connection to the destination with the replies for either outcome.
struct Step {
    QByteArray reply;
    bool close = false;
    QString host;
    quint16 port = 0;
    QByteArray connected;
    QByteArray failed;
};

// Reads the head of what the client sent; consumes it from `in` (and may put what
// the destination must see first in its place). No value: more bytes are needed.
using Handshake = std::function<std::optional<Step>(QByteArray &in)>;

Step refuse(const QByteArray &reply) { return Step{reply, true, {}, 0, {}, {}}; }

Handshake socksHandshake()
{
    return [greeted = false](QByteArray &in) mutable -> std::optional<Step> {
        if (!greeted) {
            if (in.size() < 2 || in.size() < 2 + uchar(in.at(1)))
                return std::nullopt;
            const int methods = uchar(in.at(1));
            if (in.at(0) != 5 || !in.mid(2, methods).contains('\0'))
                return refuse(QByteArray("\x05\xff", 2));
            in.remove(0, 2 + methods);
            greeted = true;
            return Step{QByteArray("\x05\x00", 2), false, {}, 0, {}, {}};
        }
        if (in.size() < 5)
            return std::nullopt;
        const auto fail = [](char code) { return refuse(QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8)); };
        const uchar atyp = uchar(in.at(3));
        QString host;
        int addrEnd = 0;
        if (atyp == 1) {
            addrEnd = 4 + 4;
            if (in.size() < addrEnd + 2)
                return std::nullopt;
            host = QHostAddress(qFromBigEndian<quint32>(in.constData() + 4)).toString();
        } else if (atyp == 3) {
            addrEnd = 5 + uchar(in.at(4));
            if (in.size() < addrEnd + 2)
                return std::nullopt;
            host = QString::fromLatin1(in.mid(5, addrEnd - 5));
        } else if (atyp == 4) {
            addrEnd = 4 + 16;
            if (in.size() < addrEnd + 2)
                return std::nullopt;
            host = QHostAddress(reinterpret_cast<const quint8 *>(in.constData() + 4)).toString();
        } else {
            return fail('\x08');
        }
        if (in.at(0) != 5 || uchar(in.at(1)) != 1)
            return fail('\x07');
        const quint16 port = qFromBigEndian<quint16>(in.constData() + addrEnd);
        in.remove(0, addrEnd + 2);
        return Step{{}, false, host, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)};
    };
}

QByteArray httpStatus(const char *status) { return QByteArray("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"; }

std::optional<Step> httpHandshake(QByteArray &in)
{
    const qsizetype headEnd = in.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (in.size() > kMaxHead)
            return refuse(httpStatus("431 Request Header Fields Too Large"));
        return std::nullopt;
    }
    QList<QByteArray> lines = in.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.takeFirst().trimmed().split(' ');
    if (requestLine.size() != 3)
        return refuse(httpStatus("400 Bad Request"));
    const QByteArray method = requestLine[0];
    const QByteArray body = in.mid(headEnd + 4);
    const QByteArray bad = httpStatus("502 Bad Gateway");
    if (method == "CONNECT") {
        const QUrl authority = QUrl(QStringLiteral("//") + QString::fromLatin1(requestLine[1]));
        if (authority.host().isEmpty() || authority.port() <= 0)
            return refuse(httpStatus("400 Bad Request"));
        in = body;
        return Step{{}, false, authority.host(), quint16(authority.port()), "HTTP/1.1 200 Connection established\r\n\r\n", bad};
    }
    const QUrl url(QString::fromLatin1(requestLine[1]));
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return refuse(httpStatus("400 Bad Request"));
    // One request per connection: the origin sees an origin-form request and closes after it.
    QByteArray head = method + ' ' + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment) + ' ' + requestLine[2] + "\r\n";
    if (head.startsWith(method + "  "))
        head.replace(method.size() + 1, 0, "/");
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        if (line.isEmpty() || name.startsWith("proxy-") || name == "connection" || name == "keep-alive")
            continue;
        head += line + "\r\n";
    }
    in = head + "Connection: close\r\n\r\n" + body;
    return Step{{}, false, url.host(), quint16(url.port(80)), {}, bad};
}

// One client connection: its handshake, then both directions relayed on the raw
// descriptors. A side's end of stream is passed on as a half-close once all it sent
// is written, and the tunnel ends when both directions have ended (or on an error).
class Tunnel : public QObject {
public:
    Tunnel(int client, Handshake handshake, QObject *parent) : QObject(parent), m_handshake(std::move(handshake))
    {
        attach(client, m_up, m_down);
        update();
    }
    ~Tunnel() override
    {
        for (int fd : {m_up.from, m_down.from})
            if (fd >= 0)
                ::close(fd);
    }

private:
    struct Direction {
        int from = -1;
        int to = -1;
        QByteArray pending;
        qsizetype sent = 0;
        bool eof = false;
        bool shut = false;
        QSocketNotifier *reader = nullptr;
        QSocketNotifier *writer = nullptr;
        qsizetype waiting() const { return pending.size() - sent; }
    };

    // fd becomes `in`'s source and `out`'s destination.
    void attach(int fd, Direction &in, Direction &out)
    {
        in.from = fd;
        out.to = fd;
        in.reader = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
        out.writer = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        connect(in.reader, &QSocketNotifier::activated, this, [this, &in] { pull(in); });
        connect(out.writer, &QSocketNotifier::activated, this, [this, &out] { push(out); update(); });
    }

    void pull(Direction &d)
    {
        for (int round = 0; round < 8 && !d.eof && d.waiting() < kHighWater && !m_done; ++round) {
            if (d.sent > 0 && d.sent == d.pending.size()) {
                d.pending.resize(0);
                d.sent = 0;
            }
            const qsizetype old = d.pending.size();
            d.pending.resize(old + kChunk);
            const ssize_t n = ::read(d.from, d.pending.data() + old, size_t(kChunk));
            d.pending.resize(old + std::max<ssize_t>(n, 0));
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    break;
                return fail();
            }
            if (n == 0)
                d.eof = true;
            if (&d == &m_up && m_handshake) {
                shake();
                break;
            }
            push(d);
            if (n < kChunk)
                break;
        }
        update();
    }

    void push(Direction &d)
    {
        while (d.to >= 0 && d.waiting() > 0) {
            const ssize_t n = ::send(d.to, d.pending.constData() + d.sent, size_t(d.waiting()), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                return fail();
            }
            d.sent += n;
        }
        if (d.to >= 0 && d.waiting() == 0) {
            d.pending.resize(0);
            d.sent = 0;
            if (d.eof && !d.shut) {
                ::shutdown(d.to, SHUT_WR);
                d.shut = true;
            }
        }
    }

    void shake()
    {
        const std::optional<Step> step = m_handshake(m_up.pending);
        if (!step) {
            if (m_up.eof)
                fail();
            return;
        }
        m_down.pending += step->reply;
        push(m_down);
        if (step->close) {
            m_handshake = nullptr;
            m_closing = true;
        } else if (!step->host.isEmpty()) {
            m_handshake = nullptr;
            open(*step);
        } else if (!m_up.pending.isEmpty() || m_up.eof) {
            shake(); // the next stage may already be here
        }
    }

    void open(const Step &step)
    {
        auto *upstream = new QTcpSocket(this);
        upstream->setProxy(QNetworkProxy::NoProxy);
        connect(upstream, &QTcpSocket::connected, this, [this, upstream, reply = step.connected] {
            const int fd = ::fcntl(int(upstream->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
            upstream->abort(); // closes Qt's descriptor only; the copy keeps the connection
            upstream->deleteLater();
            if (fd < 0)
                return fail();
            attach(fd, m_down, m_up);
            m_down.pending += reply;
            push(m_down);
            push(m_up);
            update();
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [this, upstream, reply = step.failed] {
            if (m_down.from >= 0)
                return;
            upstream->deleteLater();
            m_down.pending += reply;
            m_closing = true;
            push(m_down);
            update();
        });
        // A loopback destination sees the tunnel come from an address of its own, as
        // a destination beyond a real server sees the server's: the local stack's
        // exit-address lookups tell a request through the proxy by it.
        const QHostAddress literal(step.host);
        if (literal.protocol() == QAbstractSocket::IPv4Protocol && literal.isLoopback())
            upstream->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        upstream->connectToHost(step.host, step.port);
    }

    void update()
    {
        if (m_done)
            return;
        if ((m_closing && m_down.waiting() == 0) || (m_up.shut && m_down.shut) || (m_handshake && m_up.pending.size() > kMaxHead))
            return fail();
        const bool connecting = !m_handshake && m_down.from < 0;
        for (Direction *d : {&m_up, &m_down}) {
            if (d->reader)
                d->reader->setEnabled(!d->eof && !m_closing && d->waiting() < kHighWater && !(connecting && d == &m_up));
            if (d->writer)
                d->writer->setEnabled(d->waiting() > 0);
        }
    }

    // Ends the tunnel now; the descriptors close with it.
    void fail()
    {
        if (std::exchange(m_done, true))
            return;
        for (Direction *d : {&m_up, &m_down})
            for (QSocketNotifier *n : {d->reader, d->writer})
                if (n)
                    n->setEnabled(false);
        deleteLater();
    }

    Handshake m_handshake;
    Direction m_up;   // client to destination
    Direction m_down; // destination to client
    bool m_closing = false;
    bool m_done = false;
};

// Raises the open-file limit to the hard limit: each tunnel holds two descriptors.
void raiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

class ProxyServer::Listener : public QTcpServer {
public:
    explicit Listener(std::function<Handshake()> handshake) : m_handshake(std::move(handshake)) { setProxy(QNetworkProxy::NoProxy); }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const int fd = int(descriptor);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        new Tunnel(fd, m_handshake(), this);
    }

private:
    std::function<Handshake()> m_handshake;
};

ProxyServer::ProxyServer()
    : m_socks(std::make_unique<Listener>(socksHandshake))
    , m_http(std::make_unique<Listener>([] { return Handshake(httpHandshake); }))
{
}

ProxyServer::~ProxyServer() = default;

bool ProxyServer::listen(int socksPort, int httpPort, QString *error)
{
    raiseFileLimit();
    for (const auto &[server, port] : {std::pair{m_socks.get(), socksPort}, std::pair{m_http.get(), httpPort}}) {
        if (!server->listen(QHostAddress::LocalHost, quint16(port))) {
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(server->errorString());
            return false;
        }
    }
    return true;
}
