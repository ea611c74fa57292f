#include "engine/socket_owner.h"

#include <QFile>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace engine {

namespace {

// The kernel's record of a socket: its owner, and the inode its descriptors name.
struct SocketRecord {
    uint uid = 0;
    quint64 inode = 0;
};

struct Endpoint {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {}; // network order
    quint16 port = 0;
};

// An IPv4-mapped address is the IPv4 one: the other end's socket is IPv4.
Endpoint endpointOf(const QHostAddress &address, quint16 port)
{
    Endpoint out;
    out.port = port;
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4) {
        out.family = AF_INET;
        const quint32 network = htonl(ipv4);
        std::memcpy(out.bytes, &network, 4);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        out.family = AF_INET6;
        const Q_IPV6ADDR six = address.toIPv6Address();
        std::memcpy(out.bytes, six.c, 16);
    }
    return out;
}

std::optional<SocketRecord> askDiagnostics(const Endpoint &peer, const Endpoint &local)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const timeval wait{1, 0}; // the kernel answers at once; never hang on it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = __u8(peer.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The socket whose own end is src:sport and whose other end is dst:dport.
    message.request.id.idiag_sport = htons(peer.port);
    message.request.id.idiag_dport = htons(local.port);
    const size_t size = peer.family == AF_INET ? 4 : 16;
    std::memcpy(message.request.id.idiag_src, peer.bytes, size);
    std::memcpy(message.request.id.idiag_dst, local.bytes, size);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    std::optional<SocketRecord> owner;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == ssize_t(sizeof message)) {
        alignas(nlmsghdr) char reply[8192];
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        const auto *header = reinterpret_cast<const nlmsghdr *>(reply);
        if (n > 0 && NLMSG_OK(header, size_t(n)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (found->id.idiag_sport == htons(peer.port) && std::memcmp(found->id.idiag_src, peer.bytes, size) == 0)
                owner = SocketRecord{found->idiag_uid, found->idiag_inode};
        }
    }
    ::close(fd);
    return owner;
}

// "0100007F:1F90" as /proc/net/tcp writes an address: each 32-bit word of it
// in host order, then the port.
QByteArray procTableText(const Endpoint &endpoint)
{
    QByteArray out;
    const int words = endpoint.family == AF_INET ? 1 : 4;
    for (int i = 0; i < words; ++i) {
        quint32 word = 0;
        std::memcpy(&word, endpoint.bytes + 4 * i, 4);
        out += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return out + ':' + QByteArray::number(endpoint.port, 16).rightJustified(4, '0').toUpper();
}

std::optional<SocketRecord> fromProcTable(const Endpoint &from, const Endpoint &to)
{
    QFile table(from.family == AF_INET ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray own = procTableText(from);
    const QByteArray other = procTableText(to);
    // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ...
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1] == own && fields[2] == other) {
            bool uidOk = false;
            bool inodeOk = false;
            const SocketRecord record{fields[7].toUInt(&uidOk), fields[9].toULongLong(&inodeOk)};
            if (uidOk && inodeOk)
                return record;
        }
    }
    return std::nullopt;
}

std::optional<SocketRecord> lookUp(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort, bool diagnostics)
{
    const Endpoint from = endpointOf(peer, peerPort);
    const Endpoint to = endpointOf(local, localPort);
    if (from.family == AF_UNSPEC || from.family != to.family)
        return std::nullopt;
    if (diagnostics) {
        if (const std::optional<SocketRecord> record = askDiagnostics(from, to))
            return record;
    }
    return fromProcTable(from, to);
}

} // namespace

std::optional<uint> tcpPeerOwnerFromProcTable(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    const std::optional<SocketRecord> record = lookUp(peer, peerPort, local, localPort, false);
    return record ? std::optional<uint>(record->uid) : std::nullopt;
}

std::optional<uint> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    const std::optional<SocketRecord> record = lookUp(peer, peerPort, local, localPort, true);
    return record ? std::optional<uint>(record->uid) : std::nullopt;
}

QList<pid_t> tcpPeerProcesses(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    QList<pid_t> holders;
    const std::optional<SocketRecord> record = lookUp(peer, peerPort, local, localPort, true);
    if (!record || record->inode == 0)
        return holders;
    const std::string target = "socket:[" + std::to_string(record->inode) + ']';
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return holders;
    char link[64];
    while (const dirent *process = ::readdir(processes)) {
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const int folder = ::openat(::dirfd(processes), process->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st = {};
        // The socket is its owner's: other users' descriptors are not read.
        const int fds = folder >= 0 && ::fstat(folder, &st) == 0 && st.st_uid == record->uid
                            ? ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : -1;
        if (folder >= 0)
            ::close(folder);
        DIR *descriptors = fds >= 0 ? ::fdopendir(fds) : nullptr;
        if (!descriptors) {
            if (fds >= 0)
                ::close(fds);
            continue;
        }
        while (const dirent *fd = ::readdir(descriptors)) {
            const ssize_t n = ::readlinkat(::dirfd(descriptors), fd->d_name, link, sizeof link);
            if (n == ssize_t(target.size()) && std::memcmp(link, target.data(), size_t(n)) == 0) {
                holders.append(pid_t(pid));
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return holders;
}

} // namespace engine
