#pragma once
// Stands between the network and the UPnP kit's own web server. The kit reads a
// request with a time-out per read rather than per request, takes any number of
// connections and subscriptions, reads a chunked body of any size and posts
// events to whatever callback a subscriber names. The gate takes the kit's
// listening sockets over, gives the kit a loopback listener in their place, and
// hands it a request only once the request is whole and within bounds.
//
// Only the gate reaches the kit: a socket filter on each loopback listener
// lets in only connections from the ports of the gate's own sockets (where the
// kernel refuses such a filter, each connection the kit accepts is checked
// against them instead), and the kit's stop socket (a UDP socket on 127.0.0.1 that ends the kit's server on a
// "ShutDown" from anyone) takes no datagram until the gate stops.
#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/select.h>

struct DlnaLimits {
    int connectionsPerPeer = 8;
    int connections = 128; // eight addresses that hold their share leave room for others
    int subscriptionsPerPeer = 16;
    int subscriptions = 128;
    int maxHeadBytes = 16384;
    int maxBodyBytes = 16000; // the kit's own limit for a body with a Content-Length
    int maxBodyDepth = 32;    // a SOAP request nests five deep
    // The request's head must arrive within the first, the whole request, head
    // and body, within the second; the reply may stall for as long at a time.
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds requestTimeout{30000};
    // Checks each connection the kit accepts, as where the kernel refuses the
    // listeners' filter, though it would take it.
    bool checkAfterAccept = false;
};

class DlnaGate {
public:
    // The kit waits on each of its descriptors with select(), which knows none
    // from FD_SETSIZE on (glibc's checked FD_SET ends the process). With the
    // soft limit raised the process may hold more: the kit is handed no
    // connection, and does not start, once descriptors reach this.
    static constexpr int kKitDescriptorCeiling = FD_SETSIZE - 128;
    // Whether the lowest free descriptor is below the ceiling.
    static bool kitDescriptorsLeft();
    // The inodes of this process's sockets.
    static std::set<unsigned long> socketsOfProcess();

    explicit DlnaGate(const DlnaLimits &limits);
    ~DlnaGate();
    DlnaGate(const DlnaGate &) = delete;
    DlnaGate &operator=(const DlnaGate &) = delete;

    // Takes over every listening socket of this process bound to one of the
    // addresses on one of the ports, and starts serving them; shuts the kit's
    // stop socket, a socket not among before. False, with nothing changed,
    // when there is no listener.
    bool takeOver(const QList<QByteArray> &addresses, const QList<quint16> &ports,
                  const std::set<unsigned long> &before = {});
    // Takes no more connections, cuts every one under way (the kit's side too,
    // so its workers end at once) and returns when all have ended. The kit's
    // stop socket takes datagrams again, so that the kit can end.
    void stop();

private:
    struct Listener {
        int outer = -1;    // the kit's socket, now ours
        quint16 inner = 0; // the kit's loopback port
    };
    struct Subscription {
        QByteArray peer;
        std::chrono::steady_clock::time_point expiry;
    };
    struct Request;
    struct Connection {
        QByteArray peer;
        int fd = -1;
        std::chrono::steady_clock::time_point opened;
        bool headIn = false; // its request's head has come
        bool whole = false;  // its request has come and is answered
        bool cut = false;    // shut to make room
    };

    void acceptLoop();
    // Makes room for one more connection of the peer: at its own limit its
    // oldest unfinished connection is shut, at the total limit the one that has
    // waited longest for its head. False when there is none to shut.
    bool makeRoomLocked(const QByteArray &peer);
    void serve(quint64 id, int client, quint16 inner);
    int readRequest(quint64 id, int client, std::chrono::steady_clock::time_point headDeadline,
                    std::chrono::steady_clock::time_point deadline, Request &request);
    void advanced(quint64 id, bool whole);
    // A connection to the kit's listener on port inner, from a port let in for
    // as long as it lasts; -1 when none can be made by the deadline.
    int connectToKit(quint16 inner, std::chrono::steady_clock::time_point deadline, quint16 &from);
    // Closes a connection to the kit, its port let in no longer.
    void closeKitConnection(int fd, quint16 from, bool reset);
    // Sets the filter of each loopback listener to the ports let in now.
    void applyAdmissionLocked();
    // Lets the kit's sockets go: the descriptors of our own closed, the stop socket open again.
    void releaseKitSockets();
    int admitSubscription(const Request &request, const QByteArray &peer);
    void recordSubscription(const Request &request, const QByteArray &peer, const QByteArray &replyHead);
    bool relay(int client, int backend, QByteArray *replyHead);
    bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;
    // The connection's entry goes before its socket closes, so that no shut to
    // make room reaches a descriptor since reused.
    void finished(quint64 id);
    bool admittedFrom(quint16 port);

    const DlnaLimits m_limits;
    QList<Listener> m_listeners;
    std::mutex m_admissionMutex;
    QList<int> m_innerListeners;       // the kit's loopback listeners, a descriptor of our own for each
    QList<quint16> m_innerPorts;
    bool m_filtered = true;            // by a socket filter, else checked once the kit accepts
    std::multiset<quint16> m_admitted; // the ports of the gate's connections to them
    int m_stopSocket = -1;             // the kit's stop socket, a descriptor of our own, shut while the gate runs
    int m_wake = -1; // an eventfd, readable once stopping
    std::atomic_bool m_stopping{false};
    std::thread m_acceptor;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<quint64, Connection> m_open;
    quint64 m_nextConnection = 0;
    std::map<QByteArray, Subscription> m_subscriptions; // by SID
    std::map<QByteArray, int> m_pendingSubscriptions;   // per peer, sent on but not yet answered
};
