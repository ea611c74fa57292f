#pragma once
// Stands between the network and the UPnP kit's own web server. The kit reads a
// request with a time-out per read rather than per request, takes any number of
// connections and subscriptions, reads a chunked body of any size and posts
// events to whatever callback a subscriber names. The gate takes the kit's
// listening sockets over, gives the kit a loopback listener in their place, and
// hands it a request only once the request is whole and within bounds.
#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

struct DlnaLimits {
    int connectionsPerPeer = 8;
    int connections = 64;
    int subscriptionsPerPeer = 16;
    int subscriptions = 128;
    int maxHeadBytes = 16384;
    int maxBodyBytes = 16000; // the kit's own limit for a body with a Content-Length
    int maxBodyDepth = 32;    // a SOAP request nests five deep
    // The whole request, head and body, must arrive within this; the reply may
    // stall for as long at a time.
    std::chrono::milliseconds requestTimeout{30000};
};

class DlnaGate {
public:
    explicit DlnaGate(const DlnaLimits &limits);
    ~DlnaGate();
    DlnaGate(const DlnaGate &) = delete;
    DlnaGate &operator=(const DlnaGate &) = delete;

    // Takes over every listening socket of this process bound to one of the
    // addresses on one of the ports, and starts serving them. False, with
    // nothing changed, when there is none.
    bool takeOver(const QList<QByteArray> &addresses, const QList<quint16> &ports);
    // Takes no more connections, cuts every one under way (the kit's side too,
    // so its workers end at once) and returns when all have ended.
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

    void acceptLoop();
    void serve(int client, quint16 inner, QByteArray peer);
    int readRequest(int client, std::chrono::steady_clock::time_point deadline, Request &request);
    int admitSubscription(const Request &request, const QByteArray &peer);
    void recordSubscription(const Request &request, const QByteArray &peer, const QByteArray &replyHead);
    bool relay(int client, int backend, QByteArray *replyHead);
    bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;
    void finished(const QByteArray &peer);

    const DlnaLimits m_limits;
    QList<Listener> m_listeners;
    int m_wake = -1; // an eventfd, readable once stopping
    std::atomic_bool m_stopping{false};
    std::thread m_acceptor;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::map<QByteArray, int> m_connections; // per peer
    int m_connectionCount = 0;
    std::map<QByteArray, Subscription> m_subscriptions; // by SID
    std::map<QByteArray, int> m_pendingSubscriptions;   // per peer, sent on but not yet answered
};
