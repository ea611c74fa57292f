#include "host/share/webdav_locks.h"

#include "host/share/share_path.h"

#include <QUuid>

#include <algorithm>

namespace share {

namespace {
constexpr int kDefaultTimeout = 600;
constexpr int kLongestTimeout = 3600; // clients refresh; a dead client's lock must not last for ever
} // namespace

int lockTimeout(const QString &header)
{
    for (QString part : header.split(u',')) {
        part = part.trimmed();
        if (part.compare(u"Infinite", Qt::CaseInsensitive) == 0)
            return kLongestTimeout;
        if (part.startsWith(u"Second-", Qt::CaseInsensitive)) {
            bool ok = false;
            const qint64 seconds = part.mid(7).toLongLong(&ok);
            if (ok && seconds > 0)
                return int(qMin<qint64>(seconds, kLongestTimeout));
        }
    }
    return kDefaultTimeout;
}

std::optional<QList<IfList>> parseIfHeader(const QString &header)
{
    QList<IfList> lists;
    QString resource;
    qsizetype at = 0;
    const auto skipSpace = [&] {
        while (at < header.size() && header[at].isSpace())
            ++at;
    };
    const auto until = [&](QChar end) -> std::optional<QString> {
        const qsizetype close = header.indexOf(end, at + 1);
        if (close < 0)
            return std::nullopt;
        QString inner = header.mid(at + 1, close - at - 1);
        at = close + 1;
        return inner;
    };
    while (true) {
        skipSpace();
        if (at >= header.size())
            break;
        if (header[at] == u'<') {
            const auto tag = until(u'>');
            if (!tag)
                return std::nullopt;
            resource = *tag;
            continue;
        }
        if (header[at] != u'(')
            return std::nullopt;
        ++at;
        IfList list{resource, {}};
        while (true) {
            skipSpace();
            if (at >= header.size())
                return std::nullopt;
            if (header[at] == u')') {
                ++at;
                break;
            }
            IfCondition condition;
            if (header.mid(at, 3).compare(u"Not", Qt::CaseInsensitive) == 0) {
                condition.negated = true;
                at += 3;
                skipSpace();
                if (at >= header.size())
                    return std::nullopt;
            }
            if (header[at] == u'<') {
                const auto token = until(u'>');
                if (!token)
                    return std::nullopt;
                condition.token = *token;
            } else if (header[at] == u'[') {
                const auto etag = until(u']');
                if (!etag)
                    return std::nullopt;
                condition.etag = *etag;
            } else {
                return std::nullopt;
            }
            list.conditions.append(condition);
        }
        if (list.conditions.isEmpty())
            return std::nullopt;
        lists.append(list);
    }
    if (lists.isEmpty())
        return std::nullopt;
    return lists;
}

void WebdavLockTable::expireLocked()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_locks.removeIf([&](const WebdavLock &lock) { return lock.expires <= now; });
}

QList<WebdavLock> WebdavLockTable::coveringLocked(const QString &path) const
{
    QList<WebdavLock> found;
    for (const WebdavLock &lock : m_locks) {
        if (lock.path == path || (lock.infinite && isWithin(lock.path, path)))
            found.append(lock);
    }
    return found;
}

QList<WebdavLock> WebdavLockTable::affectingLocked(const QString &path) const
{
    QList<WebdavLock> found = coveringLocked(path);
    for (const WebdavLock &lock : m_locks) {
        if (lock.path != path && isWithin(path, lock.path))
            found.append(lock);
    }
    return found;
}

QList<WebdavLock> WebdavLockTable::covering(const QString &path)
{
    QMutexLocker guard(&m_mutex);
    expireLocked();
    return coveringLocked(path);
}

QList<WebdavLock> WebdavLockTable::affecting(const QString &path)
{
    QMutexLocker guard(&m_mutex);
    expireLocked();
    return affectingLocked(path);
}

WebdavLockTable::Outcome WebdavLockTable::lock(const QString &path, bool exclusive, bool infinite, const QByteArray &owner, int timeoutSeconds,
                                               const QString &peer)
{
    QMutexLocker guard(&m_mutex);
    expireLocked();
    for (const WebdavLock &other : infinite ? affectingLocked(path) : coveringLocked(path)) {
        if (exclusive || other.exclusive)
            return {};
    }
    const auto count = [&](auto &&same) { return std::count_if(m_locks.cbegin(), m_locks.cend(), same); };
    if (owner.size() > kLongestOwner || m_locks.size() >= kLocks
        || count([&](const WebdavLock &lock) { return lock.path == path; }) >= kLocksPerResource
        || count([&](const WebdavLock &lock) { return lock.peer == peer; }) >= kLocksPerPeer)
        return {std::nullopt, true};
    WebdavLock lock{QStringLiteral("opaquelocktoken:") + QUuid::createUuid().toString(QUuid::WithoutBraces), path, exclusive, infinite, owner, peer,
                    timeoutSeconds, QDateTime::currentDateTimeUtc().addSecs(timeoutSeconds)};
    m_locks.append(lock);
    return {lock, false};
}

std::optional<WebdavLock> WebdavLockTable::refresh(const QString &token, const QString &path, int timeoutSeconds)
{
    QMutexLocker guard(&m_mutex);
    expireLocked();
    for (WebdavLock &lock : m_locks) {
        if (lock.token == token && (lock.path == path || (lock.infinite && isWithin(lock.path, path)))) {
            lock.timeoutSeconds = timeoutSeconds;
            lock.expires = QDateTime::currentDateTimeUtc().addSecs(timeoutSeconds);
            return lock;
        }
    }
    return std::nullopt;
}

bool WebdavLockTable::unlock(const QString &token, const QString &path)
{
    QMutexLocker guard(&m_mutex);
    expireLocked();
    return m_locks.removeIf([&](const WebdavLock &lock) {
               return lock.token == token && (lock.path == path || (lock.infinite && isWithin(lock.path, path)));
           }) > 0;
}

void WebdavLockTable::dropBelow(const QString &path)
{
    QMutexLocker guard(&m_mutex);
    m_locks.removeIf([&](const WebdavLock &lock) { return isWithin(path, lock.path); });
}

bool WebdavLockTable::mayModify(const QString &path, bool deep, const QStringList &submittedTokens)
{
    for (const WebdavLock &lock : deep ? affecting(path) : covering(path)) {
        if (!submittedTokens.contains(lock.token))
            return false;
    }
    return true;
}

} // namespace share
