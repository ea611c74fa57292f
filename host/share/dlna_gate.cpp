#include "host/share/dlna_gate.h"

#include "engine/http_request_parser.h"
#include "host/share/kit_accept_check.h"
#include "host/share/share_log.h"

#include <QDir>
#include <QHostAddress>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLongestSubscriptionSeconds = 1800;
constexpr qint64 kMaxDroppedBytes = 4 << 20;

struct Address {
    QByteArray text; // IPv4-mapped IPv6 addresses as IPv4
    quint16 port = 0;
};

Address addressOf(const sockaddr_storage &storage)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(storage);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        return {text, ntohs(in.sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(storage);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            ::inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return {text, ntohs(in6.sin6_port)};
    }
    return {};
}

bool isListeningStream(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM)
        return false;
    length = sizeof value;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value == 1;
}

// A socket filter that lets in only packets from 127.0.0.1 and one of the
// ports; none when there are none. A listener's filter sees each packet of a
// connection's opening, from its transport header on; a UDP socket's each
// datagram, from its header on. Each port is a test of its own, since a jump
// reaches at most 255 steps.
std::vector<sock_filter> admissionProgram(const std::multiset<quint16> &ports)
{
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_NET_OFF + 12))); // the IPv4 source
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, INADDR_LOOPBACK, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    program.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0)); // the source port
    quint16 last = 0;
    for (const quint16 port : ports) {
        if (port == last)
            continue;
        last = port;
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    return program;
}

// Lets every packet in again (the call wants an int, though it reads none).
void clearAdmission(int fd)
{
    const int none = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none);
}

bool setAdmission(int fd, const std::multiset<quint16> &ports)
{
    std::vector<sock_filter> program = admissionProgram(ports);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

// Whether this process may set a socket filter on a TCP socket: a current
// kernel refuses it (EPERM) to one without privilege. errno tells why not.
bool streamFilterAllowed()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool allowed = fd >= 0 && setAdmission(fd, {});
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
    return allowed;
}

// A listener on 127.0.0.1 with a free port; filtered, it lets no one in yet. -1 on failure.
int loopbackListener(quint16 &port, bool filtered)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    if (fd < 0 || (filtered && !setAdmission(fd, {})) || ::bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0
        || ::listen(fd, SOMAXCONN) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&in), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(in.sin_port);
    return fd;
}

// A blocking connection to a socket's own address; -1 on failure.
int connectTo(int listening)
{
    sockaddr_storage storage = {};
    socklen_t length = sizeof storage;
    if (::getsockname(listening, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return -1;
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The inode of a socket descriptor; 0 for anything else.
unsigned long socketInode(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) ? static_cast<unsigned long>(st.st_ino) : 0;
}

// The descriptors this process holds open.
QList<int> openDescriptors()
{
    QList<int> fds;
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        bool numeric = false;
        const int fd = entry.toInt(&numeric);
        if (numeric)
            fds.append(fd);
    }
    return fds;
}

// The kit's stop socket: a UDP socket of its own on 127.0.0.1, not SSDP's.
bool isStopSocket(int fd)
{
    int type = 0;
    socklen_t length = sizeof type;
    sockaddr_storage storage = {};
    socklen_t size = sizeof storage;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0 || storage.ss_family != AF_INET)
        return false;
    const auto &in = reinterpret_cast<const sockaddr_in &>(storage);
    return in.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(in.sin_port) != 1900;
}

QByteArray statusReply(int status)
{
    const char *reason = status == 400   ? "Bad Request"
                         : status == 408 ? "Request Timeout"
                         : status == 412 ? "Precondition Failed"
                         : status == 413 ? "Payload Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 501 ? "Not Implemented"
                         : status == 505 ? "HTTP Version Not Supported"
                                         : "Service Unavailable";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Whether the XML text's elements nest at most maxDepth deep. Linear; markup
// inside comments, processing instructions and CDATA is skipped, as are ">"
// inside quoted attribute values.
bool xmlDepthWithin(const QByteArray &text, int maxDepth)
{
    int depth = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] != '<')
            continue;
        if (text.mid(i, 9) == "<![CDATA[") {
            i = text.indexOf("]]>", i);
        } else if (text.mid(i, 4) == "<!--") {
            i = text.indexOf("-->", i);
        } else if (i + 1 < size && (text[i + 1] == '?' || text[i + 1] == '!')) {
            i = text.indexOf('>', i);
        } else if (i + 1 < size && text[i + 1] == '/') {
            --depth;
            i = text.indexOf('>', i);
        } else {
            char quote = 0;
            qsizetype j = i + 1;
            for (; j < size && (quote || text[j] != '>'); ++j) {
                if (quote ? text[j] == quote : (text[j] == '"' || text[j] == '\''))
                    quote = quote ? 0 : text[j];
            }
            if (j < size && text[j - 1] != '/' && ++depth > maxDepth)
                return false;
            i = j;
        }
        if (i < 0)
            break;
    }
    return true;
}

QList<QByteArray> callbackUrls(const QByteArray &header)
{
    QList<QByteArray> urls;
    qsizetype at = 0;
    while ((at = header.indexOf('<', at)) >= 0) {
        const qsizetype end = header.indexOf('>', at);
        if (end < 0)
            return {QByteArray()}; // unterminated: refused
        urls.append(header.mid(at + 1, end - at - 1));
        at = end + 1;
    }
    return urls;
}

// An event callback may lead only back to the subscriber itself, by its address
// as written, and never to loopback: otherwise any peer could make this machine
// post to its own control interface or to any host and port it names.
bool callbackAllowed(const QByteArray &url, const QByteArray &peer)
{
    const QUrl parsed(QString::fromLatin1(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != u"http" || !parsed.userInfo().isEmpty())
        return false;
    const QString host = parsed.host();
    const QHostAddress callback(host);
    const QHostAddress subscriber(QString::fromLatin1(peer));
    if (callback.isNull() || callback.isLoopback() || subscriber.isLoopback())
        return false;
    // "10.0.0.010" or "0x0a000001" name some other address than they seem to.
    if (callback.protocol() == QAbstractSocket::IPv4Protocol && callback.toString() != host)
        return false;
    return callback.isEqual(subscriber, QHostAddress::ConvertV4MappedToIPv4);
}

QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

struct DlnaGate::Request {
    QByteArray method;
    QByteArray requestLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool hasBody = false;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
    // As the kit reads it: one request, its body with a length, then the close.
    QByteArray forwarded() const
    {
        // The body is whole already: nothing is left to expect.
        static const QList<QByteArray> framing = {"content-length", "transfer-encoding", "connection", "keep-alive", "te", "trailer", "expect"};
        QByteArray out = requestLine + "\r\n";
        for (const auto &[key, value] : headers) {
            if (!framing.contains(key.toLower()))
                out += key + ": " + value + "\r\n";
        }
        if (hasBody)
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return out + "Connection: close\r\n\r\n" + body;
    }
};

bool DlnaGate::kitDescriptorsLeft()
{
    const int probe = ::eventfd(0, EFD_CLOEXEC); // takes the lowest free descriptor
    if (probe < 0)
        return false;
    ::close(probe);
    return probe < kKitDescriptorCeiling;
}

std::set<unsigned long> DlnaGate::socketsOfProcess()
{
    std::set<unsigned long> inodes;
    for (const int fd : openDescriptors()) {
        if (const unsigned long inode = socketInode(fd))
            inodes.insert(inode);
    }
    return inodes;
}

DlnaGate::DlnaGate(const DlnaLimits &limits) : m_limits(limits), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DlnaGate::~DlnaGate()
{
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
}

bool DlnaGate::takeOver(const QList<QByteArray> &addresses, const QList<quint16> &ports,
                        const std::set<unsigned long> &before)
{
    // The kit would be handed the first connection on a descriptor past the ceiling.
    if (m_wake < 0 || !m_listeners.isEmpty() || !kitDescriptorsLeft())
        return false;
    m_filtered = !m_limits.checkAfterAccept && streamFilterAllowed();
    if (m_filtered) {
        qCInfo(lcShareDlna, "the UPnP kit's loopback listeners let in only the gate's connections, by a socket filter");
    } else {
        const QByteArray why = m_limits.checkAfterAccept ? QByteArrayLiteral("as asked") : QByteArray(std::strerror(errno));
        if (!share::kitaccept::install()) {
            qCWarning(lcShareDlna, "the kernel refuses a socket filter on the UPnP kit's loopback listeners (%s) and the kit's "
                                   "accept cannot be checked: the DLNA server does not start", why.constData());
            return false;
        }
        qCInfo(lcShareDlna, "no socket filter on the UPnP kit's loopback listeners (%s): each connection the kit accepts is "
                            "checked against the gate's own", why.constData());
    }
    quint16 firstInnerPort = 0;
    for (const int fd : openDescriptors()) {
        if (m_stopSocket < 0 && !before.contains(socketInode(fd)) && isStopSocket(fd)) {
            // Anyone on this machine could end the kit's server with one
            // datagram: it takes none until the gate stops.
            const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (own >= 0 && setAdmission(own, {}))
                m_stopSocket = own;
            else if (own >= 0)
                ::close(own);
            continue;
        }
        if (!isListeningStream(fd))
            continue;
        sockaddr_storage storage = {};
        socklen_t length = sizeof storage;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
            continue;
        const Address bound = addressOf(storage);
        QHostAddress boundAddress(QString::fromLatin1(bound.text));
        if (!ports.contains(bound.port)
            || std::none_of(addresses.begin(), addresses.end(), [&](const QByteArray &address) { return QHostAddress(QString::fromLatin1(address)) == boundAddress; }))
            continue;
        // The kit keeps its descriptor number and selects on it; that number
        // now names a loopback listener only the gate's connections get into.
        Listener listener;
        listener.outer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        const int inner = listener.outer >= 0 ? loopbackListener(listener.inner, m_filtered) : -1;
        // Checked before the kit can accept anything on it.
        if (inner >= 0 && !m_filtered)
            share::kitaccept::watch(listener.inner, [this](quint16 from) { return admittedFrom(from); });
        if (inner < 0 || ::dup3(inner, fd, O_CLOEXEC) < 0) {
            if (inner >= 0) {
                share::kitaccept::unwatch(listener.inner);
                ::close(inner);
            }
            if (listener.outer >= 0)
                ::close(listener.outer);
            continue;
        }
        m_innerListeners.append(inner); // kept, to set its filter
        m_innerPorts.append(listener.inner);
        if (firstInnerPort == 0)
            firstInnerPort = listener.inner;
        ::fcntl(listener.outer, F_SETFL, ::fcntl(listener.outer, F_GETFL) | O_NONBLOCK);
        m_listeners.append(listener);
    }
    if (m_listeners.isEmpty()) {
        releaseKitSockets();
        return false;
    }
    // The kit's select() still waits on the sockets it had (select() takes
    // note of a socket on its first pass only): one connection on its new
    // listener, then one on an old one that wakes it, and it selects afresh on
    // the new. Both end at once, as a client that gives up. Without the first
    // the kit would wake to nothing and wait on the old sockets still.
    quint16 from = 0;
    const int queued = connectToKit(firstInnerPort, Clock::now() + std::chrono::seconds(5), from);
    if (queued < 0) {
        stop();
        return false;
    }
    const int waking = connectTo(m_listeners.first().outer);
    closeKitConnection(queued, from, false);
    if (waking >= 0)
        ::close(waking);
    m_acceptor = std::thread(&DlnaGate::acceptLoop, this);
    return true;
}

int DlnaGate::connectToKit(quint16 inner, Clock::time_point deadline, quint16 &from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    // Bound before it connects, so that its port is ours alone (no other
    // socket may take it while this one holds it) and can be let in.
    if (fd < 0 || fd >= kKitDescriptorCeiling || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    from = ntohs(local.sin_port);
    {
        std::lock_guard lock(m_admissionMutex);
        m_admitted.insert(from);
        applyAdmissionLocked();
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(inner);
    const bool connecting = ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
                            || (errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline));
    int error = 0;
    length = sizeof error;
    if (!connecting || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        closeKitConnection(fd, from, false);
        return -1;
    }
    return fd;
}

void DlnaGate::closeKitConnection(int fd, quint16 from, bool reset)
{
    {
        // Shut out before the port is free for another to take.
        std::lock_guard lock(m_admissionMutex);
        if (const auto it = m_admitted.find(from); it != m_admitted.end())
            m_admitted.erase(it);
        applyAdmissionLocked();
    }
    if (reset) {
        // A reset, so the kit's worker fails its next write rather than wait it out.
        const linger cut{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
    }
    ::close(fd);
}

bool DlnaGate::admittedFrom(quint16 port)
{
    std::lock_guard lock(m_admissionMutex);
    return m_admitted.count(port) > 0;
}

void DlnaGate::applyAdmissionLocked()
{
    if (!m_filtered)
        return;
    for (const int fd : std::as_const(m_innerListeners))
        setAdmission(fd, m_admitted);
}

void DlnaGate::stop()
{
    m_stopping = true;
    if (m_wake >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (const Listener &listener : std::as_const(m_listeners))
        ::close(listener.outer);
    m_listeners.clear();
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_open.empty(); });
    }
    releaseKitSockets();
}

void DlnaGate::releaseKitSockets()
{
    // The loopback listeners stay shut (the kit closes its own descriptors);
    // the stop socket opens, for the kit's end. The check takes the admission's
    // lock while the check's own is held: that one first.
    for (const quint16 port : std::as_const(m_innerPorts))
        share::kitaccept::unwatch(port);
    m_innerPorts.clear();
    std::lock_guard admission(m_admissionMutex);
    for (const int fd : std::as_const(m_innerListeners))
        ::close(fd);
    m_innerListeners.clear();
    if (m_stopSocket >= 0) {
        clearAdmission(m_stopSocket);
        ::close(std::exchange(m_stopSocket, -1));
    }
}

bool DlnaGate::waitFor(int fd, short events, Clock::time_point deadline) const
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || m_stopping)
            return false;
        pollfd fds[2] = {{fd, events, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(std::min<qint64>(left, 1000)));
        if (fds[1].revents || m_stopping)
            return false;
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void DlnaGate::acceptLoop()
{
    QList<pollfd> fds;
    for (const Listener &listener : std::as_const(m_listeners))
        fds.append({listener.outer, POLLIN, 0});
    fds.append({m_wake, POLLIN, 0});
    while (!m_stopping) {
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            return;
        if (fds.last().revents)
            return;
        for (qsizetype i = 0; i + 1 < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            sockaddr_storage storage = {};
            socklen_t length = sizeof storage;
            const int client = ::accept4(fds[i].fd, reinterpret_cast<sockaddr *>(&storage), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0)
                continue;
            const QByteArray peer = addressOf(storage).text;
            quint64 id = 0;
            {
                std::lock_guard lock(m_mutex);
                if (!makeRoomLocked(peer)) {
                    ::send(client, statusReply(503).constData(), size_t(statusReply(503).size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    ::close(client);
                    continue;
                }
                id = ++m_nextConnection;
                m_open[id] = {peer, client, Clock::now()};
            }
            try {
                std::thread(&DlnaGate::serve, this, id, client, m_listeners[i].inner).detach();
            } catch (const std::system_error &) {
                finished(id);
                ::close(client);
            }
        }
    }
}

bool DlnaGate::makeRoomLocked(const QByteArray &peer)
{
    int ofPeer = 0;
    int total = 0;
    Connection *oldestOfPeer = nullptr;
    Connection *longestWaiting = nullptr;
    for (auto &[id, connection] : m_open) {
        if (connection.cut)
            continue;
        ++total;
        // Of a peer's own, one waiting for its head goes before one whose body is still coming.
        const auto before = [](const Connection &one, const Connection *other) {
            return !other || (!one.headIn && other->headIn) || (one.headIn == other->headIn && one.opened < other->opened);
        };
        if (connection.peer == peer) {
            ++ofPeer;
            if (!connection.whole && before(connection, oldestOfPeer))
                oldestOfPeer = &connection;
        }
        if (!connection.headIn && (!longestWaiting || connection.opened < longestWaiting->opened))
            longestWaiting = &connection;
    }
    // A peer that reopens whatever is cut then never holds every place, and
    // one at its own limit only ever takes the place of its own.
    Connection *room = ofPeer >= m_limits.connectionsPerPeer ? oldestOfPeer
                       : total >= m_limits.connections       ? longestWaiting
                                                             : nullptr;
    if (!room)
        return ofPeer < m_limits.connectionsPerPeer && total < m_limits.connections;
    room->cut = true;
    ::shutdown(room->fd, SHUT_RDWR); // its thread sees the end and closes it
    return true;
}

void DlnaGate::advanced(quint64 id, bool whole)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_open.find(id); it != m_open.end()) {
        it->second.headIn = true;
        it->second.whole = it->second.whole || whole;
    }
}

void DlnaGate::finished(quint64 id)
{
    std::lock_guard lock(m_mutex);
    m_open.erase(id);
    m_idle.notify_all();
}

int DlnaGate::readRequest(quint64 id, int client, Clock::time_point headDeadline, Clock::time_point deadline, Request &request)
{
    // The engine's parser, with the kit's own bounds: the kit would read any amount.
    engine::HttpRequestLimits limits;
    limits.maxBodySize = m_limits.maxBodyBytes;
    limits.maxHeaderBytes = m_limits.maxHeadBytes;
    engine::HttpRequestParser parser(limits);
    Clock::time_point until = std::min(headDeadline, deadline);
    bool headIn = false;
    bool continued = false;
    for (;;) {
        const engine::HttpParseOutcome outcome = parser.next();
        if (outcome == engine::HttpParseOutcome::Complete)
            break;
        if (outcome != engine::HttpParseOutcome::NeedMoreData)
            return engine::httpStatusForOutcome(outcome);
        if (!headIn && parser.readingBody()) {
            headIn = true;
            until = deadline;
            advanced(id, false);
        }
        if (parser.expectsContinue() && !std::exchange(continued, true)) {
            static const QByteArray goOn = "HTTP/1.1 100 Continue\r\n\r\n";
            ::send(client, goOn.constData(), size_t(goOn.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        char chunk[8192];
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n > 0)
            parser.feed(QByteArray(chunk, n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !waitFor(client, POLLIN, until))
            return Clock::now() >= until ? 408 : -1;
    }
    advanced(id, true);
    engine::HttpRequest parsed = parser.takeRequest();
    request.method = parsed.method.toLatin1();
    request.requestLine = request.method + ' ' + parsed.target + ' ' + parsed.version;
    request.headers = parsed.headers.fields();
    request.hasBody = parsed.headers.contains("Content-Length") || parsed.headers.contains("Transfer-Encoding");
    request.body = std::move(parsed.body);
    if (!request.body.isEmpty() && !xmlDepthWithin(request.body, m_limits.maxBodyDepth))
        return 400;
    return 0;
}

int DlnaGate::admitSubscription(const Request &request, const QByteArray &peer)
{
    if (request.method != "SUBSCRIBE" || request.hasHeader("SID"))
        return 0; // a renewal names a subscription already made
    const QList<QByteArray> urls = callbackUrls(request.header("CALLBACK"));
    if (urls.isEmpty() || !std::all_of(urls.begin(), urls.end(), [&](const QByteArray &url) { return callbackAllowed(url, peer); }))
        return 412;
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    int ofPeer = m_pendingSubscriptions[peer];
    int total = 0;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        if (it->second.expiry <= now) {
            it = m_subscriptions.erase(it);
            continue;
        }
        ofPeer += it->second.peer == peer ? 1 : 0;
        ++total;
        ++it;
    }
    for (const auto &[who, pending] : m_pendingSubscriptions)
        total += pending;
    if (ofPeer >= m_limits.subscriptionsPerPeer || total >= m_limits.subscriptions) {
        if (m_pendingSubscriptions[peer] == 0)
            m_pendingSubscriptions.erase(peer);
        return 503;
    }
    ++m_pendingSubscriptions[peer];
    return 0;
}

void DlnaGate::recordSubscription(const Request &request, const QByteArray &peer, const QByteArray &replyHead)
{
    const bool accepted = replyHead.mid(9, 3) == "200";
    const QByteArray sid = headerValue(replyHead, "SID").isEmpty() ? request.header("SID") : headerValue(replyHead, "SID");
    const QByteArray timeout = headerValue(replyHead, "TIMEOUT").toLower();
    bool ok = false;
    const int seconds = timeout.startsWith("second-") ? timeout.mid(7).toInt(&ok) : 0;
    const auto expiry = Clock::now() + std::chrono::seconds(ok && seconds > 0 ? std::min(seconds, kLongestSubscriptionSeconds) : kLongestSubscriptionSeconds);
    std::lock_guard lock(m_mutex);
    if (request.method == "UNSUBSCRIBE") {
        if (accepted)
            m_subscriptions.erase(request.header("SID"));
        return;
    }
    if (!request.hasHeader("SID")) {
        if (auto it = m_pendingSubscriptions.find(peer); it != m_pendingSubscriptions.end() && --it->second <= 0)
            m_pendingSubscriptions.erase(it);
        if (accepted && !sid.isEmpty())
            m_subscriptions[sid] = {peer, expiry};
    } else if (auto it = m_subscriptions.find(sid); accepted && it != m_subscriptions.end()) {
        it->second.expiry = expiry;
    }
}

bool DlnaGate::relay(int client, int backend, QByteArray *replyHead)
{
    const auto idle = m_limits.requestTimeout;
    char chunk[65536];
    for (;;) {
        if (!waitFor(backend, POLLIN, Clock::now() + idle))
            return false;
        const ssize_t n = ::recv(backend, chunk, sizeof chunk, 0);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        if (replyHead && replyHead->size() < m_limits.maxHeadBytes)
            replyHead->append(chunk, std::min<qsizetype>(n, m_limits.maxHeadBytes - replyHead->size()));
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t m = ::send(client, chunk + sent, size_t(n - sent), MSG_NOSIGNAL);
            if (m > 0) {
                sent += m;
            } else if (m < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFor(client, POLLOUT, Clock::now() + idle))
                    return false;
            } else {
                return false;
            }
        }
    }
}

void DlnaGate::serve(quint64 id, int client, quint16 inner)
{
    QByteArray peer;
    {
        std::lock_guard lock(m_mutex);
        peer = m_open.at(id).peer;
    }
    const auto opened = Clock::now();
    const auto deadline = opened + m_limits.requestTimeout;
    Request request;
    int status = readRequest(id, client, opened + m_limits.headTimeout, deadline, request);
    if (status == 0)
        status = admitSubscription(request, peer);
    const bool subscribing = status == 0 && request.method == "SUBSCRIBE" && !request.hasHeader("SID");
    int backend = -1;
    quint16 from = 0;
    if (status == 0) {
        backend = connectToKit(inner, deadline, from);
        if (backend < 0)
            status = 503;
    }
    QByteArray replyHead;
    const bool bookkeeping = request.method == "SUBSCRIBE" || request.method == "UNSUBSCRIBE";
    if (status == 0) {
        const QByteArray out = request.forwarded();
        qsizetype sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(backend, out.constData() + sent, size_t(out.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(backend, POLLOUT, deadline))
                continue;
            else
                break;
        }
        if (sent == out.size())
            relay(client, backend, bookkeeping ? &replyHead : nullptr);
    } else if (status > 0) {
        // The refusal gets a second to go out, and what the client still sends
        // is read and dropped for as long, so that the close does not reset the
        // connection before the client has read the refusal.
        const auto grace = Clock::now() + std::chrono::seconds(1);
        const QByteArray reply = statusReply(status);
        for (qsizetype sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(client, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !waitFor(client, POLLOUT, grace))
                break;
        }
        ::shutdown(client, SHUT_WR);
        char chunk[65536];
        for (qint64 dropped = 0; dropped < kMaxDroppedBytes && waitFor(client, POLLIN, grace);) {
            const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            dropped += std::max<ssize_t>(n, 0);
        }
    }
    if (bookkeeping && (status == 0 || subscribing))
        recordSubscription(request, peer, replyHead);
    if (backend >= 0)
        closeKitConnection(backend, from, m_stopping);
    ::shutdown(client, SHUT_WR);
    finished(id);
    ::close(client);
}
