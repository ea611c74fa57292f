#include "host/share/request_deadlines.h"

#include <sys/socket.h>

namespace share {

void RequestDeadlines::start(std::chrono::milliseconds headLimit, std::chrono::milliseconds limit)
{
    stop();
    m_headLimit = std::min(headLimit, limit);
    m_limit = limit;
    m_running = true;
    m_thread = std::thread([this] { watch(); });
}

void RequestDeadlines::stop()
{
    {
        std::lock_guard guard(m_mutex);
        m_running = false;
        m_watches.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RequestDeadlines::opened(const void *connection, int socket, const QByteArray &peer)
{
    {
        std::lock_guard guard(m_mutex);
        const Clock::time_point now = Clock::now();
        m_watches[connection] = {socket, true, now, now + m_headLimit, peer};
        makeRoomLocked(connection);
    }
    m_wake.notify_all();
}

void RequestDeadlines::cut(Watch &watch)
{
    // The connection's thread sees the end of the stream and closes it; the
    // socket cannot be closed meanwhile, since closed() waits for this lock.
    ::shutdown(watch.socket, SHUT_RDWR);
    watch.armed = false;
    watch.cut = true;
}

void RequestDeadlines::makeRoomLocked(const void *connection)
{
    Watch &fresh = m_watches.at(connection);
    int total = 0;
    int ofPeer = 0;
    Watch *oldestOfPeer = nullptr;
    Watch *longestWaiting = nullptr;
    for (auto &[other, watch] : m_watches) {
        if (other == connection || watch.cut)
            continue;
        ++total;
        // Of a peer's own, an idle one goes before one whose body is still coming.
        const auto before = [](const Watch &one, const Watch *other) {
            return !other || (!one.headIn && other->headIn) || (one.headIn == other->headIn && one.since < other->since);
        };
        if (watch.peer == fresh.peer) {
            ++ofPeer;
            if (watch.armed && before(watch, oldestOfPeer))
                oldestOfPeer = &watch;
        }
        if (watch.armed && !watch.headIn && (!longestWaiting || watch.since < longestWaiting->since))
            longestWaiting = &watch;
    }
    const bool peerFull = m_roomPerPeer > 0 && ofPeer >= m_roomPerPeer;
    const bool full = m_room > 0 && total >= m_room;
    if (!peerFull && !full)
        return;
    // A peer at its own limit only ever takes the place of its own.
    Watch *room = peerFull ? oldestOfPeer : longestWaiting;
    cut(room ? *room : fresh);
}

void RequestDeadlines::closed(const void *connection)
{
    std::lock_guard guard(m_mutex);
    m_watches.erase(connection);
}

void RequestDeadlines::waiting(const void *connection)
{
    {
        std::lock_guard guard(m_mutex);
        if (const auto it = m_watches.find(connection); it != m_watches.end()) {
            const Clock::time_point now = Clock::now();
            if (!it->second.cut)
                it->second = {it->second.socket, true, now, now + m_headLimit, it->second.peer};
        }
    }
    m_wake.notify_all();
}

void RequestDeadlines::headArrived(const void *connection)
{
    std::lock_guard guard(m_mutex);
    if (const auto it = m_watches.find(connection); it != m_watches.end() && it->second.armed) {
        it->second.deadline = it->second.since + m_limit;
        it->second.headIn = true;
    }
}

void RequestDeadlines::received(const void *connection, long long bytes)
{
    std::lock_guard guard(m_mutex);
    if (const auto it = m_watches.find(connection); it != m_watches.end())
        it->second.deadline += std::chrono::microseconds(bytes * 1000000 / kMinimumBodyRate);
}

void RequestDeadlines::answering(const void *connection)
{
    std::lock_guard guard(m_mutex);
    if (const auto it = m_watches.find(connection); it != m_watches.end())
        it->second.armed = false;
}

void RequestDeadlines::watch()
{
    std::unique_lock guard(m_mutex);
    while (m_running) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        for (auto &[connection, watch] : m_watches) {
            if (!watch.armed)
                continue;
            if (watch.deadline <= now)
                cut(watch);
            else if (watch.deadline < next) {
                next = watch.deadline;
            }
        }
        m_wake.wait_until(guard, next);
    }
}

} // namespace share
