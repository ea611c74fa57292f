#include "host/share/webdav_server.h"

#include "host/share/share_path.h"
#include "host/share/webdav_reply.h"
#include "host/share/webdav_locks.h"
#include "host/share/webdav_xml.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace share::dav;

namespace {
constexpr qsizetype kLargestXmlBody = 1 << 20;
} // namespace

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
    if (m_root.isEmpty() || !QFileInfo(m_root).isDir() || !m_folder.open(m_root))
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
    MHD_NotifyConnectionCallback connectionNotice = [](void *cls, MHD_Connection *connection, void **, MHD_ConnectionNotificationCode code) {
        connectionChanged(cls, connection, code == MHD_CONNECTION_NOTIFY_STARTED);
    };
    m_deadlines.setRoom(int(kConnections), int(kConnectionsPerPeer));
    m_deadlines.start(m_headTimeout, m_requestTimeout);
    // ITC lets a stop close the listening socket while requests are still under way.
    const unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO | MHD_USE_ITC | family;
    m_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, access, this, MHD_OPTION_SOCK_ADDR, &storage,
                                MHD_OPTION_NOTIFY_COMPLETED, done, this, MHD_OPTION_NOTIFY_CONNECTION, connectionNotice,
                                this, MHD_OPTION_CONNECTION_TIMEOUT, 120u, MHD_OPTION_CONNECTION_LIMIT, kConnections + kConnectionsClosing,
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerPeer + kConnectionsClosing, MHD_OPTION_END);
    if (!m_daemon) {
        m_deadlines.stop();
        return false;
    }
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
    m_deadlines.stop();
    m_folder.close();
    m_port = 0;
}

std::optional<QString> WebdavServer::resolve(const QString &requestPath) const
{
    std::optional<QString> path = share::resolveInsideFolder(m_root, requestPath, m_allowHiddenItems);
    if (path && m_afterCheck)
        m_afterCheck(*path);
    return path;
}

QString WebdavServer::relative(const QString &path) const { return share::relativeTo(m_root, path); }

bool WebdavServer::statPath(const QString &path, struct stat &st) const { return m_folder.stat(relative(path), st); }

QHostAddress WebdavServer::peerAddress(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    QHostAddress peer(info->client_addr);
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(v4);
    peer.setScopeId({});
    return peer;
}

bool WebdavServer::peerAllowed(MHD_Connection *connection) const
{
    const QHostAddress peer = peerAddress(connection);
    if (peer.isNull())
        return false;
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
        server->m_deadlines.headArrived(connection);
        exchange = new Exchange;
        *state = exchange;
        exchange->memory = share::MemoryShare(&server->m_memory);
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
        server->m_deadlines.received(connection, qint64(size));
        return server->receive(connection, *exchange, uploadData, size);
    }
    server->m_deadlines.answering(connection);
    return server->respond(connection, *exchange);
}

void WebdavServer::connectionChanged(void *self, MHD_Connection *connection, bool opened)
{
    auto *server = static_cast<WebdavServer *>(self);
    if (!opened) {
        server->m_deadlines.closed(connection);
        return;
    }
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        server->m_deadlines.opened(connection, info->connect_fd, peerAddress(connection).toString().toLatin1());
}

void WebdavServer::completed(void *self, MHD_Connection *connection, void **state, int)
{
    static_cast<WebdavServer *>(self)->m_deadlines.waiting(connection); // the next request on this connection has the whole time again
    delete static_cast<Exchange *>(*state); // an unfinished upload is dropped with it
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
    if (*exchange.path == m_root)
        return refuse(MHD_HTTP_METHOD_NOT_ALLOWED);
    // The upload is written in the folder the path leads to now, beneath the share, and put in place there.
    std::optional<share::EntryAt> at = m_folder.entry(relative(*exchange.path));
    if (!at)
        return refuse(errno == ENOENT || errno == ENOTDIR ? MHD_HTTP_CONFLICT : MHD_HTTP_FORBIDDEN);
    struct stat st {};
    exchange.existedBefore = statIn(at->folder.get(), at->name, st);
    if (exchange.existedBefore && S_ISDIR(st.st_mode))
        return refuse(MHD_HTTP_METHOD_NOT_ALLOWED);
    if (const unsigned int status = lockCheck(connection, *exchange.path, false))
        return refuse(status);
    bool sized = false;
    const qint64 length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH).toLongLong(&sized);
    if (sized && (length > m_maxUploadBytes || freeBytes(at->folder.get()) - length < m_minFreeBytes))
        return refuse(MHD_HTTP_CONTENT_TOO_LARGE);
    exchange.upload = std::make_unique<share::ScratchFile>(std::move(*at));
    if (!exchange.upload->open())
        return refuse(MHD_HTTP_FORBIDDEN);
    return MHD_YES;
}

int WebdavServer::receive(MHD_Connection *connection, Exchange &exchange, const char *data, size_t size)
{
    exchange.bodySeen = true;
    exchange.received += qint64(size);
    if (!exchange.upload) {
        if (exchange.method == "PUT" || exchange.earlyStatus)
            return MHD_YES; // the rest of a refused body is dropped
        if (exchange.body.size() + qsizetype(size) > kLargestXmlBody) {
            exchange.earlyStatus = MHD_HTTP_CONTENT_TOO_LARGE;
        } else {
            const qsizetype held = exchange.body.capacity();
            exchange.body.append(data, qsizetype(size));
            // Too little left of what the requests under way share: 503 once the body is in.
            if (!exchange.memory.grow(exchange.body.capacity() - held)) {
                exchange.body = QByteArray();
                exchange.earlyStatus = MHD_HTTP_SERVICE_UNAVAILABLE;
            }
        }
        return MHD_YES;
    }
    if (exchange.received > m_maxUploadBytes || freeBytes(exchange.upload->folder()) - qint64(size) < m_minFreeBytes)
        exchange.earlyStatus = MHD_HTTP_CONTENT_TOO_LARGE;
    else if (!exchange.upload->write(data, qint64(size)))
        exchange.earlyStatus = MHD_HTTP_INSUFFICIENT_STORAGE;
    if (exchange.earlyStatus) {
        // Nothing of a refused upload is kept; the reply goes out at once and the connection closes.
        exchange.upload->cancel();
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
            struct stat st {};
            const QByteArray etag = statPath(*resource, st) ? etagOf(st) : QByteArray();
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

    if (method == "GET" || method == "HEAD")
        return get(connection, exchange);

    if (method == "PUT") {
        if (!exchange.upload || !exchange.upload->commit())
            return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
        if (!exchange.existedBefore)
            m_properties.remove(relative(path));
        struct stat st {};
        const bool written = statIn(exchange.upload->folder(), exchange.upload->name(), st);
        return queue(connection, exchange.existedBefore ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED, {}, nullptr,
                     {{MHD_HTTP_HEADER_ETAG, written ? etagOf(st) : QByteArray()}});
    }

    if (method == "MKCOL")
        return mkcol(connection, exchange);
    if (method == "DELETE")
        return remove(connection, exchange);

    if (method == "COPY" || method == "MOVE")
        return copyOrMove(connection, exchange);
    // Reading an XML body holds some times its size: taken before, so that
    // however many read at once they stay within the budget.
    if ((method == "PROPFIND" || method == "PROPPATCH" || method == "LOCK")
        && !exchange.memory.grow(kXmlReadingCost * exchange.body.size()))
        return queue(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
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
