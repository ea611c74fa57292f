#pragma once
// A loopback port that takes connections and never answers: the system completes
// each connection and keeps what is sent, and nobody ever reads or writes, as a
// stalled service does. Needs no event loop or thread; closing it resets the
// connections it holds.
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakes {

class SilentServer {
public:
    // port 0: any free one; else that one (a server that stopped there a moment ago may have held it).
    explicit SilentServer(quint16 port = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (m_fd >= 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_fd, 128) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    bool listening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString url(const QString &path = QString()) const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace fakes
