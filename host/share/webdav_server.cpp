#include "host/share/webdav_server.h"

#include "host/share/share_path.h"
#include "host/share/webdav_xml.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

struct WebdavServer::Exchange {
    QByteArray method;
    std::optional<QString> path;
    QByteArray body; // of the requests that carry XML
    bool bodySeen = false;
    bool existedBefore = false;
    bool answered = false; // a reply went out before the body arrived
    unsigned int earlyStatus = 0; // a PUT refused while its body arrives
    qint64 received = 0;
    std::unique_ptr<QSaveFile> upload;
};

namespace {

constexpr const char *kAllow = "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK";
constexpr qsizetype kLargestXmlBody = 1 << 20;
constexpr int kLargestListing = 20000; // a Depth infinity PROPFIND that would list more is refused
const QByteArray kXmlType = "application/xml; charset=\"utf-8\"";
const QByteArray kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

MHD_Result queue(MHD_Connection *connection, unsigned int status, const QByteArray &body = {}, const char *type = nullptr,
                 const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    MHD_Response *response = MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (type)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllow);
    for (const auto &[name, value] : headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result queueXml(MHD_Connection *connection, unsigned int status, const QByteArray &xml, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    return queue(connection, status, kXmlHead + xml, kXmlType.constData(), headers);
}

QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QString header(MHD_Connection *connection, const char *name)
{
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? QString::fromUtf8(value) : QString();
}

// Size, change time and inode: any write gives a new tag.
QByteArray etagOf(const QFileInfo &info)
{
    struct stat st {};
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return {};
    const qint64 nanoseconds = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return '"' + QByteArray::number(qulonglong(st.st_ino), 16) + '-' + QByteArray::number(qint64(st.st_size), 16) + '-'
           + QByteArray::number(nanoseconds, 16) + '"';
}

constexpr qint64 kCopyBlock = 1 << 20;

enum class EntryKind { Missing, File, Folder, Link, Special };

EntryKind entryKind(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return EntryKind::Missing;
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Special;
}

QStringList entryNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A sibling of path that no listing shows, for a copy until it is complete.
QString scratchNameFor(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".copy-")
           + QString::number(QRandomGenerator::global()->generate64(), 36);
}

QStringList submittedTokens(MHD_Connection *connection)
{
    QStringList tokens;
    if (const auto lists = share::parseIfHeader(header(connection, "If"))) {
        for (const share::IfList &list : *lists) {
            for (const share::IfCondition &condition : list.conditions) {
                if (!condition.negated && !condition.token.isEmpty())
                    tokens.append(condition.token);
            }
        }
    }
    return tokens;
}

QByteArray activeLock(const share::WebdavLock &lock, const QByteArray &root)
{
    return "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>" + QByteArray(lock.exclusive ? "<D:exclusive/>" : "<D:shared/>")
           + "</D:lockscope><D:depth>" + (lock.infinite ? "infinity" : "0") + "</D:depth>" + lock.owner + "<D:timeout>Second-"
           + QByteArray::number(lock.timeoutSeconds) + "</D:timeout><D:locktoken><D:href>" + lock.token.toUtf8()
           + "</D:href></D:locktoken><D:lockroot><D:href>" + root + "</D:href></D:lockroot></D:activelock>";
}

bool isLiveProperty(const QString &key)
{
    static const QStringList live{"creationdate", "displayname", "getcontentlength", "getcontenttype", "getetag", "getlastmodified",
                                  "resourcetype", "supportedlock", "lockdiscovery"};
    return key.startsWith(u"{DAV:}") && live.contains(key.mid(6));
}

} // namespace

bool WebdavServer::removeTree(const QString &path, bool stoppable) const
{
    if (stoppable && m_stopping)
        return false;
    if (entryKind(path) != EntryKind::Folder)
        return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
    for (const QString &name : entryNames(path)) {
        if (!removeTree(path + u'/' + name, stoppable))
            return false;
    }
    return ::rmdir(QFile::encodeName(path).constData()) == 0;
}

std::optional<qint64> WebdavServer::bytesToCopy(const QString &from, bool deep) const
{
    const EntryKind kind = entryKind(from);
    if (kind == EntryKind::File)
        return QFileInfo(from).size();
    if (kind == EntryKind::Special || kind == EntryKind::Missing)
        return std::nullopt;
    qint64 bytes = 0;
    if (kind == EntryKind::Folder && deep) {
        QDirIterator walk(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext() && !m_stopping) {
            const QString entry = walk.next();
            const EntryKind inner = entryKind(entry);
            if (inner == EntryKind::Special)
                return std::nullopt;
            if (inner == EntryKind::File)
                bytes += walk.fileInfo().size();
        }
    }
    return bytes;
}

// Checks the limits at each block, since other writers share the disk and the source may grow.
WebdavServer::TreeResult WebdavServer::copyFileContents(const QString &from, const QString &to, qint64 &written) const
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0)
            ::close(in);
        return TreeResult::Refused;
    }
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return TreeResult::Refused;
    }
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    TreeResult result = TreeResult::Done;
    for (;;) {
        if (m_stopping) {
            result = TreeResult::Stopped;
            break;
        }
        const ssize_t got = ::read(in, block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            result = got == 0 ? TreeResult::Done : TreeResult::Refused;
            break;
        }
        written += got;
        if (written > m_maxUploadBytes || freeBytes(to) - got < m_minFreeBytes) {
            result = TreeResult::NoSpace;
            break;
        }
        ssize_t put = 0;
        while (put < got) {
            const ssize_t n = ::write(out, block.constData() + put, size_t(got - put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            put += n;
        }
        if (put < got) {
            result = TreeResult::NoSpace;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && result == TreeResult::Done)
        result = TreeResult::NoSpace;
    return result;
}

// Links are copied as links, so a copy never pulls in what lies outside the folder.
WebdavServer::TreeResult WebdavServer::copyTree(const QString &from, const QString &to, bool deep, qint64 &written) const
{
    if (m_stopping)
        return TreeResult::Stopped;
    switch (entryKind(from)) {
    case EntryKind::Link:
        return QFile::link(QFileInfo(from).symLinkTarget(), to) ? TreeResult::Done : TreeResult::Refused;
    case EntryKind::File:
        return copyFileContents(from, to, written);
    case EntryKind::Folder:
        break;
    default:
        return TreeResult::Refused;
    }
    if (!QDir().mkdir(to))
        return TreeResult::Refused;
    if (!deep)
        return TreeResult::Done;
    for (const QString &name : entryNames(from)) {
        const TreeResult result = copyTree(from + u'/' + name, to + u'/' + name, true, written);
        if (result != TreeResult::Done)
            return result;
    }
    return TreeResult::Done;
}

WebdavServer::WebdavServer(QString uploadDirectory, QString propertyStore)
    : m_uploadDirectory(std::move(uploadDirectory)), m_properties(std::move(propertyStore))
{
    m_root = QFileInfo(m_uploadDirectory).canonicalFilePath();
}

WebdavServer::~WebdavServer() { stop(); }

bool WebdavServer::start(quint16 port, const QString &bindAddress, const std::optional<QString> &bonjourName)
{
    stop();
    m_stopping = false;
    m_quiesced = false;
    m_root = QFileInfo(m_uploadDirectory).canonicalFilePath();
    if (m_root.isEmpty() || !QFileInfo(m_root).isDir())
        return false;

    sockaddr_storage storage{};
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    const QHostAddress address(bindAddress);
    unsigned int family = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, 16);
        v6->sin6_scope_id = address.scopeId().isEmpty() ? 0 : if_nametoindex(address.scopeId().toLocal8Bit().constData());
        family = MHD_USE_IPv6;
    } else {
        return false; // never every address: the share is for one network only
    }

    auto access = [](void *cls, MHD_Connection *connection, const char *url, const char *method, const char *version,
                     const char *uploadData, size_t *uploadDataSize, void **state) -> MHD_Result {
        return static_cast<MHD_Result>(handle(cls, connection, url, method, version, uploadData, uploadDataSize, state));
    };
    MHD_RequestCompletedCallback done = [](void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode reason) {
        completed(cls, connection, state, int(reason));
    };
    // ITC lets a stop close the listening socket while requests are still under way.
    const unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO | MHD_USE_ITC | family;
    m_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, access, this, MHD_OPTION_SOCK_ADDR, &storage, MHD_OPTION_NOTIFY_COMPLETED,
                                done, this, MHD_OPTION_CONNECTION_TIMEOUT, 120u, MHD_OPTION_CONNECTION_LIMIT, 64u,
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerPeer, MHD_OPTION_END);
    if (!m_daemon)
        return false;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : port;
    if (bonjourName)
        m_announcer.start(*bonjourName, "_webdav._tcp", m_port, address, {"path=/"});
    return true;
}

void WebdavServer::stopListening()
{
    m_announcer.stop();
    m_stopping = true;
    if (m_daemon && !std::exchange(m_quiesced, true)) {
        const MHD_socket listening = MHD_quiesce_daemon(m_daemon);
        if (listening != MHD_INVALID_SOCKET)
            ::close(listening);
    }
}

void WebdavServer::stop()
{
    stopListening();
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
    m_port = 0;
}

std::optional<QString> WebdavServer::resolve(const QString &requestPath) const
{
    return share::resolveInsideFolder(m_root, requestPath, m_allowHiddenItems);
}

QString WebdavServer::relative(const QString &path) const { return share::relativeTo(m_root, path); }

qint64 WebdavServer::freeBytes(const QString &path) const
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool WebdavServer::peerAllowed(MHD_Connection *connection) const
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return false;
    QHostAddress peer(info->client_addr);
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(v4);
    peer.setScopeId({});
    for (const auto &[network, prefix] : m_allowedNetworks) {
        if (peer.isInSubnet(network, prefix))
            return true;
    }
    return false;
}

QByteArray WebdavServer::href(const QString &path, bool collection) const
{
    const QString rest = relative(path);
    QByteArray out = "/";
    if (!rest.isEmpty()) {
        QByteArrayList encoded;
        for (const QString &segment : rest.split(u'/'))
            encoded.append(QUrl::toPercentEncoding(segment));
        out += encoded.join('/');
        if (collection)
            out += '/';
    }
    return out;
}

int WebdavServer::handle(void *self, MHD_Connection *connection, const char *url, const char *method, const char *,
                         const char *uploadData, size_t *uploadDataSize, void **state)
{
    auto *server = static_cast<WebdavServer *>(self);
    auto *exchange = static_cast<Exchange *>(*state);
    if (server->m_stopping) // a request on a connection kept open from before the stop
        return MHD_NO;
    if (!exchange) {
        exchange = new Exchange;
        *state = exchange;
        exchange->method = method;
        exchange->path = server->resolve(QString::fromUtf8(url));
        return server->begin(connection, *exchange);
    }
    if (exchange->answered) { // the rest of a refused body is dropped unread
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (*uploadDataSize > 0) {
        const size_t size = std::exchange(*uploadDataSize, 0);
        return server->receive(connection, *exchange, uploadData, size);
    }
    return server->respond(connection, *exchange);
}

void WebdavServer::completed(void *, MHD_Connection *, void **state, int)
{
    delete static_cast<Exchange *>(*state); // an unfinished upload is discarded by QSaveFile
    *state = nullptr;
}

int WebdavServer::begin(MHD_Connection *connection, Exchange &exchange)
{
    const auto refuse = [&](unsigned int status) {
        exchange.answered = true;
        return queue(connection, status);
    };
    if (!peerAllowed(connection))
        return refuse(MHD_HTTP_FORBIDDEN);
    if (exchange.method != "PUT" || !exchange.path)
        return MHD_YES;
    const QFileInfo target(*exchange.path);
    exchange.existedBefore = target.exists();
    if (target.isDir())
        return refuse(MHD_HTTP_METHOD_NOT_ALLOWED);
    if (!QFileInfo(target.absolutePath()).isDir())
        return refuse(MHD_HTTP_CONFLICT);
    if (const unsigned int status = lockCheck(connection, *exchange.path, false))
        return refuse(status);
    bool sized = false;
    const qint64 length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong(&sized);
    if (sized && (length > m_maxUploadBytes || freeBytes(*exchange.path) - length < m_minFreeBytes))
        return refuse(MHD_HTTP_CONTENT_TOO_LARGE);
    exchange.upload = std::make_unique<QSaveFile>(*exchange.path);
    if (!exchange.upload->open(QIODevice::WriteOnly))
        return refuse(MHD_HTTP_FORBIDDEN);
    return MHD_YES;
}

int WebdavServer::receive(MHD_Connection *connection, Exchange &exchange, const char *data, size_t size)
{
    exchange.bodySeen = true;
    exchange.received += qint64(size);
    if (!exchange.upload) {
        if (exchange.method != "PUT" && exchange.body.size() + qsizetype(size) <= kLargestXmlBody)
            exchange.body.append(data, qsizetype(size));
        else if (exchange.method != "PUT")
            exchange.earlyStatus = MHD_HTTP_CONTENT_TOO_LARGE;
        return MHD_YES;
    }
    if (exchange.received > m_maxUploadBytes || freeBytes(*exchange.path) - qint64(size) < m_minFreeBytes)
        exchange.earlyStatus = MHD_HTTP_CONTENT_TOO_LARGE;
    else if (exchange.upload->write(data, qint64(size)) != qint64(size))
        exchange.earlyStatus = MHD_HTTP_INSUFFICIENT_STORAGE;
    if (exchange.earlyStatus) {
        // Nothing of a refused upload is kept; the reply goes out at once and the connection closes.
        exchange.upload->cancelWriting();
        exchange.upload.reset();
        exchange.answered = true;
        return queue(connection, exchange.earlyStatus);
    }
    return MHD_YES;
}

unsigned int WebdavServer::lockCheck(MHD_Connection *connection, const QString &path, bool deep, const QString &destination)
{
    const QString ifHeader = header(connection, "If");
    if (!ifHeader.isEmpty()) {
        const auto lists = share::parseIfHeader(ifHeader);
        if (!lists)
            return MHD_HTTP_BAD_REQUEST;
        bool holds = false;
        for (const share::IfList &list : *lists) {
            std::optional<QString> resource = path;
            if (!list.resource.isEmpty())
                resource = resolve(QUrl(list.resource).path(QUrl::FullyDecoded));
            if (!resource)
                continue;
            const QList<share::WebdavLock> locks = m_locks.covering(*resource);
            const QByteArray etag = etagOf(QFileInfo(*resource));
            bool all = true;
            for (const share::IfCondition &condition : list.conditions) {
                bool met = condition.token.isEmpty()
                               ? !etag.isEmpty() && condition.etag.toUtf8() == etag
                               : std::any_of(locks.begin(), locks.end(), [&](const share::WebdavLock &lock) { return lock.token == condition.token; });
                if (condition.negated)
                    met = !met;
                all = all && met;
            }
            holds = holds || all;
        }
        if (!holds)
            return MHD_HTTP_PRECONDITION_FAILED;
    }
    const QStringList tokens = submittedTokens(connection);
    if (!m_locks.mayModify(path, deep, tokens))
        return MHD_HTTP_LOCKED;
    if (!destination.isEmpty() && !m_locks.mayModify(destination, true, tokens))
        return MHD_HTTP_LOCKED;
    return 0;
}

int WebdavServer::respond(MHD_Connection *connection, Exchange &exchange)
{
    const QByteArray &method = exchange.method;
    if (method == "OPTIONS") {
        return queue(connection, MHD_HTTP_OK, {}, nullptr, {{"DAV", "1, 2"}, {MHD_HTTP_HEADER_ALLOW, kAllow}, {"MS-Author-Via", "DAV"}});
    }
    if (!exchange.path)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    if (exchange.earlyStatus)
        return queue(connection, exchange.earlyStatus);
    const QString &path = *exchange.path;
    const QFileInfo info(path);

    if (method == "GET" || method == "HEAD")
        return get(connection, exchange);

    if (method == "PUT") {
        if (!exchange.upload || !exchange.upload->commit())
            return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
        if (!exchange.existedBefore)
            m_properties.remove(relative(path));
        return queue(connection, exchange.existedBefore ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED, {}, nullptr,
                     {{MHD_HTTP_HEADER_ETAG, etagOf(QFileInfo(path))}});
    }

    if (method == "MKCOL") {
        if (exchange.bodySeen)
            return queue(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
        if (info.exists() || info.isSymLink())
            return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
        if (!QFileInfo(info.absolutePath()).isDir())
            return queue(connection, MHD_HTTP_CONFLICT);
        if (const unsigned int status = lockCheck(connection, path, false))
            return queue(connection, status);
        return queue(connection, QDir().mkdir(path) ? MHD_HTTP_CREATED : MHD_HTTP_FORBIDDEN);
    }

    if (method == "DELETE")
        return remove(connection, exchange);

    if (method == "COPY" || method == "MOVE")
        return copyOrMove(connection, exchange);
    if (method == "PROPFIND")
        return propfind(connection, exchange);
    if (method == "PROPPATCH")
        return proppatch(connection, exchange);
    if (method == "LOCK")
        return lock(connection, exchange);

    if (method == "UNLOCK") {
        QString token = header(connection, "Lock-Token").trimmed();
        if (token.startsWith(u'<') && token.endsWith(u'>'))
            token = token.mid(1, token.size() - 2);
        if (token.isEmpty())
            return queue(connection, MHD_HTTP_BAD_REQUEST);
        return queue(connection, m_locks.unlock(token, path) ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CONFLICT);
    }

    return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
}

int WebdavServer::get(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    const QFileInfo info(path);
    if (!info.exists())
        return queue(connection, MHD_HTTP_NOT_FOUND);
    if (info.isDir())
        return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
    // A FIFO would hold the reading thread, and with it a stop, until someone writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return queue(connection, MHD_HTTP_FORBIDDEN);
    }
    const QByteArray etag = etagOf(info);
    const QByteArray modified = httpDate(info.lastModified());
    const QString ifNoneMatch = header(connection, "If-None-Match");
    if ((!ifNoneMatch.isEmpty() && (ifNoneMatch.trimmed() == u"*" || ifNoneMatch.contains(QString::fromUtf8(etag))))
        || (ifNoneMatch.isEmpty() && header(connection, "If-Modified-Since").toUtf8() == modified)) {
        ::close(fd);
        return queue(connection, MHD_HTTP_NOT_MODIFIED, {}, nullptr, {{MHD_HTTP_HEADER_ETAG, etag}, {MHD_HTTP_HEADER_LAST_MODIFIED, modified}});
    }

    // One byte range ("bytes=a-b", "bytes=a-", "bytes=-n"), so players can seek; If-Range falls back to the whole file.
    const qint64 size = qint64(st.st_size);
    qint64 first = 0;
    qint64 last = size - 1;
    unsigned int status = MHD_HTTP_OK;
    const QString range = header(connection, "Range").trimmed();
    const QString ifRange = header(connection, "If-Range").trimmed();
    if (range.startsWith(u"bytes=") && !range.contains(u',') && (ifRange.isEmpty() || ifRange.toUtf8() == etag || ifRange.toUtf8() == modified)) {
        const QString byteRange = range.mid(6).trimmed();
        const qsizetype dash = byteRange.indexOf(u'-');
        bool okFirst = false;
        bool okLast = false;
        const qint64 a = byteRange.left(dash).toLongLong(&okFirst);
        const qint64 b = byteRange.mid(dash + 1).toLongLong(&okLast);
        bool valid = dash >= 0;
        if (valid && dash == 0 && okLast && b > 0) {
            first = qMax<qint64>(0, size - b);
        } else if (valid && okFirst && a >= 0 && (okLast || byteRange.mid(dash + 1).isEmpty()) && (!okLast || b >= a)) {
            first = a;
            if (okLast)
                last = qMin(b, size - 1);
        } else {
            valid = false;
        }
        if (valid && first >= size) {
            ::close(fd);
            return queue(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, {}, nullptr,
                         {{MHD_HTTP_HEADER_CONTENT_RANGE, "bytes */" + QByteArray::number(size)}});
        }
        if (valid)
            status = MHD_HTTP_PARTIAL_CONTENT;
    }
    const qint64 length = size == 0 ? 0 : last - first + 1;
    MHD_Response *response = MHD_create_response_from_fd_at_offset64(uint64_t(length), fd, uint64_t(first)); // owns fd
    if (!response) {
        ::close(fd);
        return MHD_NO;
    }
    static const QMimeDatabase mimeTypes;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, mimeTypes.mimeTypeForFile(info).name().toLatin1().constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, modified.constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, etag.constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
    if (status == MHD_HTTP_PARTIAL_CONTENT) {
        const QByteArray contentRange = "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/' + QByteArray::number(size);
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange.constData());
    }
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

int WebdavServer::remove(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    if (path == m_root)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    if (entryKind(path) == EntryKind::Missing)
        return queue(connection, MHD_HTTP_NOT_FOUND);
    if (const unsigned int status = lockCheck(connection, path, true))
        return queue(connection, status);
    const bool removed = removeTree(path, true);
    if (m_stopping)
        return MHD_NO; // cut short by a stop: the connection closes without a reply
    if (!removed)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    m_properties.remove(relative(path));
    m_locks.dropBelow(path);
    return queue(connection, MHD_HTTP_NO_CONTENT);
}

int WebdavServer::copyOrMove(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    const bool move = exchange.method == "MOVE";
    if (entryKind(path) == EntryKind::Missing)
        return queue(connection, MHD_HTTP_NOT_FOUND);
    const QString destinationHeader = header(connection, "Destination");
    const QUrl destinationUrl(destinationHeader);
    const std::optional<QString> destination =
        destinationUrl.isValid() && !destinationHeader.isEmpty() ? resolve(destinationUrl.path(QUrl::FullyDecoded)) : std::nullopt;
    if (!destination || path == m_root || *destination == m_root)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    if (share::isWithin(path, *destination))
        return queue(connection, MHD_HTTP_FORBIDDEN); // onto itself or into its own subtree
    const QString depth = header(connection, "Depth").trimmed().toLower();
    if (!depth.isEmpty() && depth != u"infinity" && (move || depth != u"0"))
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    const bool deep = depth != u"0";
    const QFileInfo target(*destination);
    if (!QFileInfo(target.absolutePath()).isDir())
        return queue(connection, MHD_HTTP_CONFLICT);
    if (const unsigned int status = move ? lockCheck(connection, path, true, *destination) : lockCheck(connection, *destination, true))
        return queue(connection, status);
    const bool existed = entryKind(*destination) != EntryKind::Missing;
    if (existed && header(connection, "Overwrite").trimmed().compare(u"F", Qt::CaseInsensitive) == 0)
        return queue(connection, MHD_HTTP_PRECONDITION_FAILED);
    if (move) {
        if (existed && !removeTree(*destination, true))
            return m_stopping ? MHD_NO : queue(connection, MHD_HTTP_FORBIDDEN);
        if (existed) {
            m_properties.remove(relative(*destination));
            m_locks.dropBelow(*destination);
        }
        if (!QFile::rename(path, *destination) && !QDir().rename(path, *destination))
            return queue(connection, MHD_HTTP_FORBIDDEN);
        m_properties.move(relative(path), relative(*destination));
        m_locks.dropBelow(path);
        return queue(connection, existed ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED);
    }

    // A copy writes as an upload does: within the same limits, and nothing of it
    // shows, nor replaces what was there, until it is complete.
    if (!m_properties.fits(relative(path), relative(*destination)))
        return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
    const std::optional<qint64> bytes = bytesToCopy(path, deep);
    if (m_stopping)
        return MHD_NO;
    if (!bytes)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    if (*bytes > m_maxUploadBytes || freeBytes(*destination) - *bytes < m_minFreeBytes)
        return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
    const QString scratch = scratchNameFor(*destination);
    qint64 written = 0;
    TreeResult result = copyTree(path, scratch, deep, written);
    if (result == TreeResult::Done && existed && !removeTree(*destination, true))
        result = m_stopping ? TreeResult::Stopped : TreeResult::Refused;
    if (result == TreeResult::Done && ::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(*destination).constData()) != 0)
        result = TreeResult::Refused;
    if (result != TreeResult::Done) {
        removeTree(scratch, false);
        if (result == TreeResult::Stopped)
            return MHD_NO;
        return queue(connection, result == TreeResult::NoSpace ? MHD_HTTP_INSUFFICIENT_STORAGE : MHD_HTTP_FORBIDDEN);
    }
    if (existed)
        m_locks.dropBelow(*destination);
    if (!m_properties.copy(relative(path), relative(*destination))) {
        removeTree(*destination, false);
        return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
    }
    return queue(connection, existed ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED);
}

QByteArray WebdavServer::lockDiscovery(const QString &path)
{
    QByteArray xml = "<D:lockdiscovery>";
    for (const share::WebdavLock &lock : m_locks.covering(path))
        xml += activeLock(lock, href(lock.path, QFileInfo(lock.path).isDir()));
    return xml + "</D:lockdiscovery>";
}

int WebdavServer::propfind(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    const QFileInfo info(path);
    if (!info.exists())
        return queue(connection, MHD_HTTP_NOT_FOUND);
    const auto request = share::parsePropfind(exchange.body);
    if (!request)
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    const QString depth = header(connection, "Depth").trimmed().toLower();
    if (!depth.isEmpty() && depth != u"0" && depth != u"1" && depth != u"infinity")
        return queue(connection, MHD_HTTP_BAD_REQUEST);

    QList<QFileInfo> entries{info};
    if (info.isDir() && depth != u"0") {
        QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
        if (m_allowHiddenItems)
            filters |= QDir::Hidden;
        const bool deep = depth != u"1";
        QDirIterator walk(path, filters, deep ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (walk.hasNext()) {
            if (m_stopping)
                return MHD_NO;
            const QFileInfo child(walk.next());
            // A link that leads out of the folder is not listed: its size and date are not ours to tell.
            if (resolve(relative(child.absoluteFilePath())))
                entries.append(child);
            if (entries.size() > kLargestListing)
                return queueXml(connection, MHD_HTTP_FORBIDDEN, "<D:error xmlns:D=\"DAV:\"><D:propfind-finite-depth/></D:error>");
        }
        std::sort(entries.begin() + 1, entries.end(), [](const QFileInfo &a, const QFileInfo &b) { return a.filePath() < b.filePath(); });
    }

    QByteArray xml = "<D:multistatus xmlns:D=\"DAV:\">\n";
    for (const QFileInfo &entry : entries) {
        const bool collection = entry.isDir();
        QMap<QString, QByteArray> live;
        live.insert("{DAV:}displayname", "<D:displayname>" + entry.fileName().toHtmlEscaped().toUtf8() + "</D:displayname>");
        live.insert("{DAV:}getlastmodified", "<D:getlastmodified>" + httpDate(entry.lastModified()) + "</D:getlastmodified>");
        const QDateTime born = entry.birthTime().isValid() ? entry.birthTime() : entry.metadataChangeTime();
        live.insert("{DAV:}creationdate", "<D:creationdate>" + born.toUTC().toString(Qt::ISODate).toLatin1() + "</D:creationdate>");
        live.insert("{DAV:}resourcetype", collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>");
        live.insert("{DAV:}getetag", "<D:getetag>" + etagOf(entry) + "</D:getetag>");
        if (!collection) {
            static const QMimeDatabase mimeTypes;
            live.insert("{DAV:}getcontentlength", "<D:getcontentlength>" + QByteArray::number(entry.size()) + "</D:getcontentlength>");
            live.insert("{DAV:}getcontenttype", "<D:getcontenttype>" + mimeTypes.mimeTypeForFile(entry).name().toUtf8() + "</D:getcontenttype>");
        }
        live.insert("{DAV:}supportedlock",
                    "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>"
                    "<D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry></D:supportedlock>");
        live.insert("{DAV:}lockdiscovery", lockDiscovery(entry.absoluteFilePath()));
        const share::WebdavProperties::Map dead = m_properties.get(relative(entry.absoluteFilePath()));

        QByteArray found;
        QByteArray missing;
        if (request->kind == share::PropfindRequest::Named) {
            for (const QString &name : request->names) {
                if (live.contains(name))
                    found += live.value(name);
                else if (dead.contains(name))
                    found += dead.value(name);
                else
                    missing += share::emptyElementFor(name);
            }
        } else {
            const bool names = request->kind == share::PropfindRequest::PropName;
            for (auto it = live.begin(); it != live.end(); ++it)
                found += names ? share::emptyElementFor(it.key()) : it.value();
            for (auto it = dead.begin(); it != dead.end(); ++it)
                found += names ? share::emptyElementFor(it.key()) : it.value();
        }
        xml += "<D:response><D:href>" + href(entry.absoluteFilePath(), collection) + "</D:href>";
        if (!found.isEmpty() || missing.isEmpty())
            xml += "<D:propstat><D:prop>" + found + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
        if (!missing.isEmpty())
            xml += "<D:propstat><D:prop>" + missing + "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
        xml += "</D:response>\n";
    }
    xml += "</D:multistatus>\n";
    return queueXml(connection, MHD_HTTP_MULTI_STATUS, xml);
}

int WebdavServer::proppatch(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    if (!QFileInfo::exists(path))
        return queue(connection, MHD_HTTP_NOT_FOUND);
    const auto updates = share::parseProppatch(exchange.body);
    if (!updates)
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    if (const unsigned int status = lockCheck(connection, path, false))
        return queue(connection, status);

    // All or nothing: a protected property fails the whole update.
    const bool refused = std::any_of(updates->begin(), updates->end(), [](const share::PropertyUpdate &update) { return isLiveProperty(update.key); });
    share::WebdavProperties::Map properties = m_properties.get(relative(path));
    for (const share::PropertyUpdate &update : *updates) {
        if (update.remove)
            properties.remove(update.key);
        else
            properties.insert(update.key, update.element);
    }
    const bool saved = !refused && m_properties.put(relative(path), properties);
    QByteArray xml = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" + href(path, QFileInfo(path).isDir()) + "</D:href>";
    for (const share::PropertyUpdate &update : *updates) {
        const QByteArray status = saved                         ? "200 OK"
                                  : isLiveProperty(update.key) ? "403 Forbidden"
                                  : refused                    ? "424 Failed Dependency"
                                                               : "507 Insufficient Storage";
        xml += "<D:propstat><D:prop>" + share::emptyElementFor(update.key) + "</D:prop><D:status>HTTP/1.1 " + status + "</D:status></D:propstat>";
    }
    xml += "</D:response></D:multistatus>\n";
    return queueXml(connection, MHD_HTTP_MULTI_STATUS, xml);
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
                                "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" + activeLock(*refreshed, href(refreshed->path, QFileInfo(refreshed->path).isDir()))
                                    + "</D:lockdiscovery></D:prop>\n");
            }
        }
        return queue(connection, MHD_HTTP_PRECONDITION_FAILED);
    }
    const auto request = share::parseLockinfo(exchange.body);
    if (!request)
        return queue(connection, MHD_HTTP_BAD_REQUEST);
    const QFileInfo info(path);
    const bool existed = info.exists();
    if (!existed && !QFileInfo(info.absolutePath()).isDir())
        return queue(connection, MHD_HTTP_CONFLICT);
    if (const QString ifHeader = header(connection, "If"); !ifHeader.isEmpty()) {
        if (const unsigned int status = lockCheck(connection, path, false); status == MHD_HTTP_PRECONDITION_FAILED || status == MHD_HTTP_BAD_REQUEST)
            return queue(connection, status);
    }
    const auto granted = m_locks.lock(path, request->exclusive, depth != u"0" && (info.isDir() || !existed), request->owner, timeout);
    if (!granted)
        return queue(connection, MHD_HTTP_LOCKED);
    if (!existed) { // locking an unmapped name makes an empty file
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            m_locks.unlock(granted->token, path);
            return queue(connection, MHD_HTTP_FORBIDDEN);
        }
    }
    return queueXml(connection, existed ? MHD_HTTP_OK : MHD_HTTP_CREATED,
                    "<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>" + activeLock(*granted, href(path, QFileInfo(path).isDir())) + "</D:lockdiscovery></D:prop>\n",
                    {{"Lock-Token", '<' + granted->token.toUtf8() + '>'}});
}
