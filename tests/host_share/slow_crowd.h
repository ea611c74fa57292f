#pragma once
// Peers that trickle: each keeps a connection from its address, sends a
// request's head a byte each pace and connects again the moment it is cut (by
// a refusal or the close). And probes that time or count another peer's
// requests meanwhile.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sharetest {

class SlowCrowd {
public:
    // each connections from every address (IPv4) to host:port.
    SlowCrowd(const QStringList &addresses, int each, const QString &host, quint16 port, QByteArray head,
              std::chrono::milliseconds pace = std::chrono::milliseconds(100))
        : m_head(std::move(head)), m_pace(pace)
    {
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        ::inet_pton(AF_INET, host.toLatin1().constData(), &m_to.sin_addr);
        for (const QString &address : addresses) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, address.toLatin1().constData(), &from.sin_addr);
            for (int i = 0; i < each; ++i)
                m_peers.emplace_back([this, from] { peer(from); });
        }
    }
    ~SlowCrowd() { stop(); }
    SlowCrowd(const SlowCrowd &) = delete;
    SlowCrowd &operator=(const SlowCrowd &) = delete;

    int held() const { return m_held; }
    int cut() const { return m_cut; }
    void stop()
    {
        m_done = true;
        for (std::thread &peer : m_peers) {
            if (peer.joinable())
                peer.join();
        }
    }

private:
    void peer(sockaddr_in from)
    {
        using namespace std::chrono_literals;
        const timeval wait{5, 0};
        while (!m_done) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
                || ::connect(fd, reinterpret_cast<const sockaddr *>(&m_to), sizeof m_to) != 0) {
                ::close(fd);
                std::this_thread::sleep_for(10ms);   // fixed: the pace of a refused peer's retries
                continue;
            }
            ++m_held;
            bool open = ::send(fd, m_head.constData(), size_t(m_head.size()), MSG_NOSIGNAL) == m_head.size();
            QElapsedTimer sinceByte;
            sinceByte.start();
            while (open && !m_done) {
                // A refusal or the close is seen at once; a stop within 100 ms.
                pollfd wait{fd, POLLIN, 0};
                const qint64 left = std::max<qint64>(0, m_pace.count() - sinceByte.elapsed());
                if (::poll(&wait, 1, int(std::min<qint64>(left, 100))) > 0) {
                    open = false;
                } else if (sinceByte.elapsed() >= m_pace.count()) {
                    open = ::send(fd, "a", 1, MSG_NOSIGNAL) == 1;
                    sinceByte.restart();
                }
            }
            --m_held;
            ++m_cut;
            ::close(fd);
        }
    }

    const QByteArray m_head;
    const std::chrono::milliseconds m_pace;
    sockaddr_in m_to{};
    std::atomic_bool m_done{false};
    std::atomic_int m_held{0};
    std::atomic_int m_cut{0};
    std::vector<std::thread> m_peers;
};

struct ProbeRecord {
    qint64 longestMs = 0;
    int probes = 0;
    int unanswered = 0; // not answered 200
};

// Asks every 100 ms for the time: status makes one request and gives its status.
inline ProbeRecord probeFor(std::chrono::milliseconds time, const std::function<int()> &status)
{
    ProbeRecord record;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) {
        QElapsedTimer wait;
        wait.start();
        const bool answered = status() == 200;
        record.longestMs = std::max(record.longestMs, wait.elapsed());
        ++record.probes;
        record.unanswered += answered ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));   // fixed: the pace of the probes
    }
    return record;
}

// Probes a fresh peer's requests, count of them, one each interval: how many
// were answered 200.
inline int servedOf(int count, std::chrono::milliseconds interval, const std::function<int()> &status)
{
    int served = 0;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        served += status() == 200 ? 1 : 0;
        const auto left = interval - std::chrono::milliseconds(clock.elapsed());
        if (left.count() > 0)
            std::this_thread::sleep_for(left);   // fixed: the pace of the probes
    }
    return served;
}

} // namespace sharetest
