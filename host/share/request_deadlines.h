#pragma once
// A time-out on a whole request rather than on each byte: a peer that sends a
// byte now and then no longer holds a connection for as long as it likes. A
// request's head must arrive within a short limit of the connection's opening or
// the last reply (so an idle connection ends then too), the whole request within
// a longer one; its body may add time only at a minimum rate. The reply's
// sending is not timed here.
//
// It also keeps room: past the connections allowed in all, the one that has
// waited longest for its head is shut to make room for a new one, and past
// those of one peer, that peer's oldest not being answered; only when there is
// none is the new one shut instead.
#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace share {

class RequestDeadlines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr long long kMinimumBodyRate = 64 * 1024; // bytes a second that earn more time

    ~RequestDeadlines() { stop(); }
    void start(std::chrono::milliseconds headLimit, std::chrono::milliseconds limit);
    // No limit of room until set; set before start.
    void setRoom(int connections, int perPeer)
    {
        m_room = connections;
        m_roomPerPeer = perPeer;
    }
    void stop();

    // A connection opened (its socket, its peer's address), or closed; the
    // socket stays open until closed() returns.
    void opened(const void *connection, int socket, const QByteArray &peer = {});
    void closed(const void *connection);
    // A request may begin: the clock starts again.
    void waiting(const void *connection);
    // Its head is in: the rest has until the whole request's limit.
    void headArrived(const void *connection);
    void received(const void *connection, long long bytes);
    // The request is in; its reply is not timed.
    void answering(const void *connection);

private:
    struct Watch {
        int socket = -1;
        bool armed = true;
        Clock::time_point since; // the wait for this request began
        Clock::time_point deadline;
        QByteArray peer;
        bool headIn = false;
        bool cut = false; // shut, its thread yet to close it
    };
    void watch();
    void makeRoomLocked(const void *connection);
    static void cut(Watch &watch);

    std::chrono::milliseconds m_headLimit{0};
    std::chrono::milliseconds m_limit{0};
    int m_room = 0;
    int m_roomPerPeer = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<const void *, Watch> m_watches;
    bool m_running = false;
    std::thread m_thread;
};

} // namespace share
