#pragma once
// A WebDAV file server (classes 1 and 2) over one folder, its upload folder, on
// libmicrohttpd. Every request path is checked inside the folder when it
// arrives, and used beneath the folder's own descriptor through no symbolic
// link, so nothing moved into place meanwhile leads out of it. Peers outside
// the allowed networks get 403; uploads, copies and moves from another disk are
// bounded in size and by the free space they must leave; what one request may
// cost (its time, the depth it walks, its reply, its locks) is bounded, a reply
// judged before it is built, and what all requests under way hold in memory is
// bounded together. A peer holds at most a few of the connections, and a slow
// one none for long. A stop cuts short the copies and deletions under way.
#include "host/share/beneath_folder.h"
#include "host/share/memory_budget.h"
#include "host/share/request_deadlines.h"
#include "host/share/service_announcer.h"
#include "host/share/webdav_locks.h"
#include "host/share/webdav_properties.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QDateTime;
struct MHD_Daemon;
struct stat;
struct MHD_Connection;

class WebdavServer {
public:
    using Subnet = QPair<QHostAddress, int>;
    // Connections in all, and of one address. Past the first, the connection
    // that has waited longest for its request's head is shut to make room, so
    // peers that reopen whatever is cut never hold every place; past the
    // second, that peer's own oldest not being answered.
    static constexpr unsigned kConnections = 128;
    static constexpr unsigned kConnectionsPerPeer = 8;
    // Connections shut to make room stay open until their threads see it:
    // the library's own limits leave them this much more.
    static constexpr unsigned kConnectionsClosing = 32;
    // What the requests under way may hold in memory together: bodies, their
    // reading and the replies built (a single reply is at most 32 MiB).
    static constexpr qint64 kMemoryBudget = qint64(64) << 20;
    // What reading an XML body holds at most, in times its size: its names,
    // each as a text and in a set, and the reader's buffers (15 measured).
    static constexpr qint64 kXmlReadingCost = 20;
    // Trees deeper than this are neither listed, copied nor removed: each level
    // holds a descriptor, and a peer can make chains deeper than any real tree.
    static constexpr int kDeepestTree = 128;
    // Levels of tree walks all requests may hold open at once (a level holds one
    // folder, a copy's two); a walk past it is refused.
    static constexpr int kWalkLevels = 256;

    // propertyStore: the file that keeps dead properties; empty keeps them in memory.
    explicit WebdavServer(QString uploadDirectory, QString propertyStore = {});
    ~WebdavServer();
    WebdavServer(const WebdavServer &) = delete;
    WebdavServer &operator=(const WebdavServer &) = delete;

    // Names beginning with "." are neither listed nor served when hidden items are off.
    void setAllowHiddenItems(bool allow) { m_allowHiddenItems = allow; }
    bool allowHiddenItems() const { return m_allowHiddenItems; }
    // Settings below are made before start(): the connection threads read them.
    // Only peers in these networks are served; by default only loopback.
    void setAllowedNetworks(const QList<Subnet> &networks) { m_allowedNetworks = networks; }
    // An upload larger than maxBytes, or one that would leave less than minFreeBytes
    // free on the folder's disk, is refused with 413 and nothing of it is kept; a
    // COPY that would write as much is refused with 507.
    void setUploadLimits(qint64 maxBytes, qint64 minFreeBytes)
    {
        m_maxUploadBytes = maxBytes;
        m_minFreeBytes = minFreeBytes;
    }

    // The time a request's head and body may take as a whole (its body earns
    // more at a minimum rate), however often bytes arrive.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    // The time a request's head may take, from the connection's opening or the
    // last reply: an idle connection ends then too.
    void setHeadTimeout(std::chrono::milliseconds timeout) { m_headTimeout = timeout; }
    void setMemoryBudget(qint64 bytes) { m_memory.setLimit(bytes); }
    qint64 memoryInUse() const { return m_memory.inUse(); }
    void setWalkLevels(int levels) { m_walkLevelLimit = levels; }

    // Listens on bindAddress only (an IPv4 or IPv6 address); port 0 takes a free port.
    // With a Bonjour name the server is announced as "_webdav._tcp" on that
    // address's interface (an empty name stands for the machine's host name).
    bool start(quint16 port, const QString &bindAddress, const std::optional<QString> &bonjourName = std::nullopt);
    // Withdraws the name, takes no more connections or requests and cuts short
    // the copies and deletions under way; returns at once.
    void stopListening();
    // As stopListening, then waits for the requests under way, which end within
    // one block of a copy.
    void stop();
    bool isRunning() const { return m_daemon != nullptr && !m_stopping; }
    quint16 port() const { return m_port; }
    const QString &uploadDirectory() const { return m_uploadDirectory; }
    // The name the network knows the server by, once announced, else empty.
    QString bonjourName() const { return m_announcer.announcedName(); }

    // The absolute file path a request path names inside the folder, or none when
    // it would leave the folder or names a hidden item that is not served.
    std::optional<QString> resolve(const QString &requestPath) const;
    // Called with each request path once it has been checked, before it is used;
    // lets tests change the folder in between. Set before start().
    void setAfterCheckHook(std::function<void(const QString &)> hook) { m_afterCheck = std::move(hook); }

    struct Exchange;

private:
    static int handle(void *self, MHD_Connection *connection, const char *url, const char *method, const char *version,
                      const char *uploadData, size_t *uploadDataSize, void **state);
    static void completed(void *self, MHD_Connection *connection, void **state, int reason);
    static void connectionChanged(void *self, MHD_Connection *connection, bool opened);
    static QHostAddress peerAddress(MHD_Connection *connection);
    bool peerAllowed(MHD_Connection *connection) const;
    int begin(MHD_Connection *connection, Exchange &exchange);
    int receive(MHD_Connection *connection, Exchange &exchange, const char *data, size_t size);
    int respond(MHD_Connection *connection, Exchange &exchange);
    int get(MHD_Connection *connection, Exchange &exchange);
    int propfind(MHD_Connection *connection, Exchange &exchange);
    int proppatch(MHD_Connection *connection, Exchange &exchange);
    int copyOrMove(MHD_Connection *connection, Exchange &exchange);
    int mkcol(MHD_Connection *connection, Exchange &exchange);
    int remove(MHD_Connection *connection, Exchange &exchange);
    enum class TreeResult { Done, Refused, NoSpace, Stopped };
    // What a copy of name in folder writes (the regular files' bytes), or none
    // when the tree holds a FIFO, socket or device, which have no content to
    // copy, or is deeper than a tree is let be.
    std::optional<qint64> bytesToCopy(int folder, const QByteArray &name, bool deep, int depth = 0) const;
    TreeResult copyTree(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, bool deep, qint64 &written, int depth = 0) const;
    TreeResult copyFileContents(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, qint64 &written) const;
    // Copies from onto to within the write limits; nothing of it shows until it is complete.
    TreeResult copyWithinLimits(const share::EntryAt &from, const share::EntryAt &to, bool deep, bool replace) const;
    // stoppable: gives up at a stop, leaving the rest.
    bool removeTree(int folder, const QByteArray &name, bool stoppable, int depth = 0) const;
    int lock(MHD_Connection *connection, Exchange &exchange);
    // 412 or 423 when the "If" header fails or a lock the request does not hold is in the way; 0 when it may go on.
    unsigned int lockCheck(MHD_Connection *connection, const QString &path, bool deep, const QString &destination = {});
    QByteArray lockDiscovery(const QString &path);
    QByteArray lockDiscoveryOf(const share::WebdavLock &lock) const;
    QByteArray activeLock(const share::WebdavLock &lock) const;
    QByteArray href(const QString &path, bool collection) const;
    // The live properties of an entry, each as its element.
    QMap<QString, QByteArray> liveProperties(const QString &path, const struct stat &st, const QDateTime &born);
    QString relative(const QString &path) const;
    // Free bytes on the disk of the open folder.
    qint64 freeBytes(int folder) const;
    // lstat of a path inside the folder, resolved beneath it.
    bool statPath(const QString &path, struct stat &st) const;

    QString m_uploadDirectory;
    QString m_root; // canonical form of the upload folder
    std::atomic_bool m_allowHiddenItems{true};
    QList<Subnet> m_allowedNetworks{{QHostAddress(QStringLiteral("127.0.0.0")), 8}, {QHostAddress::LocalHostIPv6, 128}};
    qint64 m_maxUploadBytes = 4LL << 30;
    qint64 m_minFreeBytes = 1LL << 30;
    share::BeneathFolder m_folder; // every path is used beneath it
    std::function<void(const QString &)> m_afterCheck;
    share::WebdavProperties m_properties;
    share::WebdavLockTable m_locks;
    share::ServiceAnnouncer m_announcer;
    std::chrono::milliseconds m_requestTimeout{120000};
    std::chrono::milliseconds m_headTimeout{10000};
    share::MemoryBudget m_memory{kMemoryBudget};
    share::RequestDeadlines m_deadlines;
    int m_walkLevelLimit = kWalkLevels;
    mutable std::atomic_int m_walkLevels{0};
    MHD_Daemon *m_daemon = nullptr;
    bool m_quiesced = false; // the listening socket is closed
    std::atomic_bool m_stopping{false};
    quint16 m_port = 0;
};
