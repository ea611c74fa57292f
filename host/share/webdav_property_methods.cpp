#include "host/share/webdav_server.h"

#include "host/share/share_path.h"
#include "host/share/webdav_reply.h"
#include "host/share/webdav_xml.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>

#include <microhttpd.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace share::dav;

namespace {

constexpr int kLargestListing = 20000; // a Depth infinity PROPFIND that would list more is refused
// However the request repeats names, locks or namespaces, no reply grows past this.
constexpr qsizetype kLargestReply = 32 << 20;

// An entry of a listing, as it was when listed.
struct Listed {
    QString path;
    struct stat st {};
    QDateTime born;
};

bool describe(int folder, const QByteArray &name, const QString &path, Listed &out)
{
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.isEmpty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    out.path = path;
    out.st.st_mode = sx.stx_mode;
    out.st.st_ino = sx.stx_ino;
    out.st.st_size = off_t(sx.stx_size);
    out.st.st_mtim = {time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec)};
    const statx_timestamp born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    out.born = QDateTime::fromSecsSinceEpoch(born.tv_sec, Qt::UTC);
    return true;
}

struct Listing {
    bool hidden = true;
    bool deep = false;
    const std::atomic_bool *stopping = nullptr;
    QList<Listed> entries;
    bool tooLarge = false;
    bool busy = false; // the walks under way hold all the levels they may
    std::atomic_int *levels = nullptr;
    int levelLimit = 0;
    share::MemoryShare *memory = nullptr; // each entry held counts against the budget
};

// Walks by descriptor, so the walk cost is one step an entry however deep the
// tree; links are not listed, as they are not served.
bool listInto(int folder, const QString &path, int depth, Listing &listing)
{
    for (const QByteArray &name : share::entryNamesIn(folder)) {
        if (*listing.stopping)
            return false;
        if (!listing.hidden && name.startsWith('.'))
            continue;
        Listed entry;
        if (!describe(folder, name, path + u'/' + QFile::decodeName(name), entry) || S_ISLNK(entry.st.st_mode))
            continue;
        const bool descend = listing.deep && S_ISDIR(entry.st.st_mode);
        if (!listing.memory->grow(qint64(sizeof(Listed)) + 2 * entry.path.size() + 64)) {
            listing.busy = true;
            return false;
        }
        listing.entries.append(std::move(entry));
        if (listing.entries.size() > kLargestListing || (descend && depth + 1 >= WebdavServer::kDeepestTree)) {
            listing.tooLarge = true;
            return false;
        }
        if (descend) {
            const WalkLevel level(*listing.levels, listing.levelLimit);
            if (!level.counted()) {
                listing.busy = true;
                return false;
            }
            const share::Fd inner = level.open(folder, name);
            if (inner.valid() && !listInto(inner.get(), listing.entries.last().path, depth + 1, listing))
                return false;
        }
    }
    return true;
}

bool isLiveProperty(const QString &key)
{
    static const QStringList live{"creationdate", "displayname", "getcontentlength", "getcontenttype", "getetag", "getlastmodified",
                                  "resourcetype", "supportedlock", "lockdiscovery"};
    return key.startsWith(u"{DAV:}") && live.contains(key.mid(6));
}

} // namespace

QByteArray WebdavServer::activeLock(const share::WebdavLock &lock) const
{
    struct stat st {};
    const QByteArray root = href(lock.path, statPath(lock.path, st) && S_ISDIR(st.st_mode));
    return "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>" + QByteArray(lock.exclusive ? "<D:exclusive/>" : "<D:shared/>")
           + "</D:lockscope><D:depth>" + (lock.infinite ? "infinity" : "0") + "</D:depth>" + lock.owner + "<D:timeout>Second-"
           + QByteArray::number(lock.timeoutSeconds) + "</D:timeout><D:locktoken><D:href>" + lock.token.toUtf8()
           + "</D:href></D:locktoken><D:lockroot><D:href>" + root + "</D:href></D:lockroot></D:activelock>";
}

QByteArray WebdavServer::lockDiscoveryOf(const share::WebdavLock &lock) const { return "<D:lockdiscovery>" + activeLock(lock) + "</D:lockdiscovery>"; }

QByteArray WebdavServer::lockDiscovery(const QString &path)
{
    QByteArray xml = "<D:lockdiscovery>";
    for (const share::WebdavLock &lock : m_locks.covering(path))
        xml += activeLock(lock);
    return xml + "</D:lockdiscovery>";
}

QMap<QString, QByteArray> WebdavServer::liveProperties(const QString &path, const struct stat &st,
                                                       const QDateTime &born)
{
    const bool collection = S_ISDIR(st.st_mode);
    const QString name = path == m_root ? QFileInfo(m_root).fileName() : path.section(u'/', -1);
    QMap<QString, QByteArray> live;
    live.insert("{DAV:}displayname", "<D:displayname>" + name.toHtmlEscaped().toUtf8() + "</D:displayname>");
    live.insert("{DAV:}getlastmodified", "<D:getlastmodified>" + httpDate(modifiedAt(st)) + "</D:getlastmodified>");
    live.insert("{DAV:}creationdate", "<D:creationdate>" + born.toString(Qt::ISODate).toLatin1() + "</D:creationdate>");
    live.insert("{DAV:}resourcetype",
                collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>");
    live.insert("{DAV:}getetag", "<D:getetag>" + etagOf(st) + "</D:getetag>");
    if (!collection) {
        static const QMimeDatabase mimeTypes;
        live.insert("{DAV:}getcontentlength",
                    "<D:getcontentlength>" + QByteArray::number(qint64(st.st_size)) + "</D:getcontentlength>");
        live.insert("{DAV:}getcontenttype",
                    "<D:getcontenttype>"
                        + mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().toUtf8()
                        + "</D:getcontenttype>");
    }
    live.insert("{DAV:}supportedlock", "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></"
                                       "D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>"
                                       "<D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></"
                                       "D:locktype></D:lockentry></D:supportedlock>");
    live.insert("{DAV:}lockdiscovery", lockDiscovery(path));
    return live;
}

int WebdavServer::propfind(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    const std::optional<share::EntryAt> at = path == m_root ? std::nullopt : m_folder.entry(relative(path));
    Listed self;
    if (path == m_root ? !describe(m_folder.rootFd(), {}, path, self) : !at || !describe(at->folder.get(), at->name, path, self))
        return queue(connection, errno == ENOENT ? MHD_HTTP_NOT_FOUND : MHD_HTTP_FORBIDDEN);
    if (S_ISLNK(self.st.st_mode))
        return queue(connection, MHD_HTTP_NOT_FOUND);
    const auto request = share::parsePropfind(exchange.body);
    if (!request)
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    const QString depth = header(connection, "Depth").trimmed().toLower();
    if (!depth.isEmpty() && depth != u"0" && depth != u"1" && depth != u"infinity")
        return queue(connection, MHD_HTTP_BAD_REQUEST);

    const QByteArray finiteDepth = "<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>";
    Listing listing{m_allowHiddenItems, depth != u"1",    &m_stopping,     {self}, false, false,
                    &m_walkLevels,      m_walkLevelLimit, &exchange.memory};
    if (S_ISDIR(self.st.st_mode) && depth != u"0") {
        const WalkLevel level(m_walkLevels, m_walkLevelLimit);
        listing.busy = !level.counted();
        const share::Fd folder = listing.busy ? share::Fd() : m_folder.openBeneath(relative(path), O_RDONLY | O_DIRECTORY);
        if (listing.busy || (folder.valid() && !listInto(folder.get(), path == m_root && path.endsWith(u'/') ? path.chopped(1) : path, 0, listing))) {
            if (listing.tooLarge)
                return queueXml(connection, MHD_HTTP_FORBIDDEN, finiteDepth);
            return listing.busy ? queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE) : MHD_NO; // else stopped
        }
        std::sort(listing.entries.begin() + 1, listing.entries.end(), [](const Listed &a, const Listed &b) { return a.path < b.path; });
    }

    // The reply's size is judged before anything of it is built: the elements
    // of the names asked for (each namespace declared once, on the root), and
    // for each entry the values found. No request builds more than the cap.
    share::NamespacePrefixes prefixes;
    qint64 namesCost = 0;
    if (request->kind == share::PropfindRequest::Named) {
        for (const QString &key : request->names)
            namesCost += prefixes.emptyElement(key).size();
    }
    const bool propName = request->kind == share::PropfindRequest::PropName;
    const QByteArray open = "<D:multistatus xmlns:D=\"DAV:\"";
    const QByteArray close = "</D:multistatus>\n";
    const QByteArray okStat = "<D:propstat><D:prop></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
    const QByteArray missingStat =
        "<D:propstat><D:prop></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
    const qint64 entryFrame =
        QByteArrayView("<D:response><D:href></D:href></D:response>\n").size() + okStat.size() + missingStat.size();
    qint64 bound = kXmlHead.size() + open.size() + close.size() + 2;
    const auto valuesCost = [&](const QMap<QString, QByteArray> &values) {
        qint64 cost = 0;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (request->kind == share::PropfindRequest::AllProp)
                cost += it.value().size();
            else if (propName)
                cost += prefixes.emptyElement(it.key()).size();
            else if (request->nameSet.contains(it.key()))
                cost += it.value().size();
        }
        return cost;
    };
    qint64 largestEntry = 0; // an entry's parts are built apart before they join the reply
    for (const Listed &entry : std::as_const(listing.entries)) {
        if (m_stopping)
            return MHD_NO;
        const qint64 cost = entryFrame + href(entry.path, S_ISDIR(entry.st.st_mode)).size() + namesCost
                            + valuesCost(liveProperties(entry.path, entry.st, entry.born))
                            + valuesCost(m_properties.get(relative(entry.path)));
        largestEntry = std::max(largestEntry, cost);
        bound += cost;
        if (bound + prefixes.declarations().size() > kLargestReply)
            return queueXml(connection, MHD_HTTP_INSUFFICIENT_STORAGE, finiteDepth);
    }
    bound += prefixes.declarations().size();
    share::MemoryShare replyShare(&m_memory);
    if (!replyShare.grow(bound + 2 * largestEntry))
        return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE);

    QByteArray xml;
    xml.reserve(bound);
    xml += kXmlHead + open + prefixes.declarations() + ">\n";
    for (const Listed &entry : std::as_const(listing.entries)) {
        if (m_stopping)
            return MHD_NO;
        const bool collection = S_ISDIR(entry.st.st_mode);
        const QMap<QString, QByteArray> live = liveProperties(entry.path, entry.st, entry.born);
        const share::WebdavProperties::Map dead = m_properties.get(relative(entry.path));
        QByteArray found;
        QByteArray missing;
        if (request->kind == share::PropfindRequest::Named) {
            for (const QString &key : request->names) {
                if (live.contains(key))
                    found += live.value(key);
                else if (dead.contains(key))
                    found += dead.value(key);
                else
                    missing += prefixes.emptyElement(key);
            }
        } else {
            for (auto it = live.begin(); it != live.end(); ++it)
                found += propName ? prefixes.emptyElement(it.key()) : it.value();
            for (auto it = dead.begin(); it != dead.end(); ++it)
                found += propName ? prefixes.emptyElement(it.key()) : it.value();
        }
        xml += "<D:response><D:href>" + href(entry.path, collection) + "</D:href>";
        if (!found.isEmpty() || missing.isEmpty())
            xml += "<D:propstat><D:prop>" + found + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
        if (!missing.isEmpty())
            xml += "<D:propstat><D:prop>" + missing + "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
        xml += "</D:response>\n";
        // The judgement is an upper bound; this only guards it.
        if (xml.size() > kLargestReply)
            return queueXml(connection, MHD_HTTP_INSUFFICIENT_STORAGE, finiteDepth);
    }
    xml += close;
    return queueXmlDocument(connection, MHD_HTTP_MULTI_STATUS, std::move(xml), std::move(replyShare));
}

int WebdavServer::proppatch(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    struct stat st {};
    if (!statPath(path, st))
        return queue(connection, errno == ENOENT ? MHD_HTTP_NOT_FOUND : MHD_HTTP_FORBIDDEN);
    const auto updates = share::parseProppatch(exchange.body);
    if (!updates)
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    if (const unsigned int status = lockCheck(connection, path, false))
        return queue(connection, status);

    // All or nothing: a protected property fails the whole update.
    const bool refused = std::any_of(updates->begin(), updates->end(), [](const share::PropertyUpdate &update) { return isLiveProperty(update.key); });
    share::WebdavProperties::Map properties = m_properties.get(relative(path));
    QStringList keys; // each property once in the reply, however often the request names it
    QSet<QString> seen;
    for (const share::PropertyUpdate &update : *updates) {
        if (update.remove)
            properties.remove(update.key);
        else
            properties.insert(update.key, update.element);
        if (!seen.contains(update.key)) {
            seen.insert(update.key);
            keys.append(update.key);
        }
    }
    const bool saved = !refused && m_properties.put(relative(path), properties);
    share::NamespacePrefixes prefixes;
    QList<QPair<QByteArray, QByteArray>> byStatus; // one propstat for each status, in the order first met
    for (const QString &key : std::as_const(keys)) {
        const QByteArray status = saved                ? "200 OK"
                                  : isLiveProperty(key) ? "403 Forbidden"
                                  : refused             ? "424 Failed Dependency"
                                                        : "507 Insufficient Storage";
        auto group = std::find_if(byStatus.begin(), byStatus.end(), [&](const auto &entry) { return entry.first == status; });
        if (group == byStatus.end())
            group = byStatus.insert(byStatus.end(), {status, {}});
        group->second += prefixes.emptyElement(key);
    }
    QByteArray xml;
    for (const auto &[status, properties] : std::as_const(byStatus))
        xml += "<D:propstat><D:prop>" + properties + "</D:prop><D:status>HTTP/1.1 " + status + "</D:status></D:propstat>";
    return queueXml(connection, MHD_HTTP_MULTI_STATUS,
                    "<D:multistatus xmlns:D=\"DAV:\"" + prefixes.declarations() + "><D:response><D:href>" + href(path, S_ISDIR(st.st_mode)) + "</D:href>"
                        + xml + "</D:response></D:multistatus>\n");
}

int WebdavServer::lock(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    const int timeout = share::lockTimeout(header(connection, "Timeout"));
    const QString depth = header(connection, "Depth").trimmed().toLower();
    if (!depth.isEmpty() && depth != u"0" && depth != u"infinity")
        return queue(connection, MHD_HTTP_BAD_REQUEST);

    if (exchange.body.trimmed().isEmpty()) { // a refresh names its lock in the If header
        for (const QString &token : submittedTokens(connection)) {
            if (const auto refreshed = m_locks.refresh(token, path, timeout)) {
                return queueXml(connection, MHD_HTTP_OK,
                                "<D:prop xmlns:D=\"DAV:\">" + lockDiscoveryOf(*refreshed) + "</D:prop>\n");
            }
        }
        return queue(connection, MHD_HTTP_PRECONDITION_FAILED);
    }
    const auto request = share::parseLockinfo(exchange.body);
    if (!request)
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    const std::optional<share::EntryAt> at = path == m_root ? std::nullopt : m_folder.entry(relative(path));
    struct stat st {};
    if (path != m_root && !at)
        return queue(connection, errno == ENOENT || errno == ENOTDIR ? MHD_HTTP_CONFLICT : MHD_HTTP_FORBIDDEN);
    const bool existed = path == m_root ? statPath(path, st) : statIn(at->folder.get(), at->name, st);
    const bool folder = existed && S_ISDIR(st.st_mode);
    if (const QString ifHeader = header(connection, "If"); !ifHeader.isEmpty()) {
        if (const unsigned int status = lockCheck(connection, path, false); status == MHD_HTTP_PRECONDITION_FAILED || status == MHD_HTTP_BAD_REQUEST)
            return queue(connection, status);
    }
    const auto outcome = m_locks.lock(path, request->exclusive, depth != u"0" && (folder || !existed), request->owner, timeout,
                                      peerAddress(connection).toString());
    if (!outcome.granted)
        return queue(connection, outcome.tooMany ? MHD_HTTP_INSUFFICIENT_STORAGE : MHD_HTTP_LOCKED);
    const share::WebdavLock &granted = *outcome.granted;
    if (!existed) { // locking an unmapped name makes an empty file
        const share::Fd made(::openat(at->folder.get(), at->name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!made.valid()) {
            m_locks.unlock(granted.token, path);
            return queue(connection, MHD_HTTP_FORBIDDEN);
        }
    }
    return queueXml(connection, existed ? MHD_HTTP_OK : MHD_HTTP_CREATED, "<D:prop xmlns:D=\"DAV:\">" + lockDiscoveryOf(granted) + "</D:prop>\n",
                    {{"Lock-Token", '<' + granted.token.toUtf8() + '>'}});
}
