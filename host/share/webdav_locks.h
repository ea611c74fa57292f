#pragma once
// Write locks of the WebDAV server (exclusive and shared, depth 0 or infinity,
// with time-outs) and the evaluation of the "If" request header against them.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace share {

struct WebdavLock {
    QString token; // "opaquelocktoken:<uuid>"
    QString path;  // absolute path of the locked resource
    bool exclusive = true;
    bool infinite = false;
    QByteArray owner; // the owner element as the client sent it, or empty
    QString peer;     // the address that took it
    int timeoutSeconds = 0;
    QDateTime expires;
};

// One condition list of an "If" header: all conditions must hold.
struct IfCondition {
    bool negated = false;
    QString token; // a state token, or empty for an entity tag
    QString etag;  // with its quotes
};
struct IfList {
    QString resource; // the tagged resource's path as sent, empty for the request's
    QList<IfCondition> conditions;
};
// Parses an "If" header; none when it is malformed.
std::optional<QList<IfList>> parseIfHeader(const QString &header);

class WebdavLockTable {
public:
    // The locks that apply to path: on it, or on a folder above it with depth infinity.
    QList<WebdavLock> covering(const QString &path);
    // The locks on path or anywhere below it, and those covering it.
    QList<WebdavLock> affecting(const QString &path);
    // Each lock is held in memory and shown in every listing below it: a peer
    // cannot take more than these, nor name a longer owner.
    static constexpr int kLocksPerResource = 16;
    static constexpr int kLocksPerPeer = 64;
    static constexpr int kLocks = 1024;
    static constexpr qsizetype kLongestOwner = 4096;

    struct Outcome {
        std::optional<WebdavLock> granted;
        bool tooMany = false; // refused for a bound above, not for a conflict
    };
    // A new lock, unless it conflicts with a lock in force or a bound is reached;
    // the check and the grant are one step, so two exclusive locks never both win.
    Outcome lock(const QString &path, bool exclusive, bool infinite, const QByteArray &owner, int timeoutSeconds, const QString &peer);
    std::optional<WebdavLock> refresh(const QString &token, const QString &path, int timeoutSeconds);
    bool unlock(const QString &token, const QString &path);
    // Locks end with the resources they are on (DELETE, MOVE's source).
    void dropBelow(const QString &path);

    // Whether every lock on what the request changes (path, and all below it
    // when deep) is one whose token the request submitted.
    bool mayModify(const QString &path, bool deep, const QStringList &submittedTokens);

private:
    void expireLocked();
    QList<WebdavLock> coveringLocked(const QString &path) const;
    QList<WebdavLock> affectingLocked(const QString &path) const;
    QMutex m_mutex;
    QList<WebdavLock> m_locks;
};

// Timeout header: "Second-N" or "Infinite"; capped, with a default when absent.
int lockTimeout(const QString &header);

} // namespace share
