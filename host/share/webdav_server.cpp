#include "host/share/webdav_server.h"

#include "host/share/share_path.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUrl>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

struct WebdavServer::Exchange {
    QByteArray method;
    std::optional<QString> path;
    bool bodySeen = false;
    bool existedBefore = false;
    int earlyStatus = 0; // a PUT refused before its body arrived
    std::unique_ptr<QSaveFile> upload;
};

namespace {

constexpr const char *kAllow = "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND";

MHD_Result queue(MHD_Connection *connection, unsigned int status, const QByteArray &body = {}, const char *type = nullptr)
{
    MHD_Response *response = MHD_create_response_from_buffer(size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    if (type)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllow);
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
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

bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Symlinks are copied as links, so a copy never pulls in what lies outside the folder.
bool copyEntry(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (info.isSymLink())
        return QFile::link(info.symLinkTarget(), to);
    if (!info.isDir())
        return QFile::copy(from, to);
    if (!QDir().mkdir(to))
        return false;
    const QDir dir(from);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!copyEntry(from + u'/' + name, to + u'/' + name))
            return false;
    }
    return true;
}

} // namespace

WebdavServer::WebdavServer(QString uploadDirectory) : m_uploadDirectory(std::move(uploadDirectory))
{
    m_root = QFileInfo(m_uploadDirectory).canonicalFilePath();
}

WebdavServer::~WebdavServer() { stop(); }

bool WebdavServer::start(quint16 port, const QString &bindAddress)
{
    stop();
    m_root = QFileInfo(m_uploadDirectory).canonicalFilePath();
    if (m_root.isEmpty() || !QFileInfo(m_root).isDir())
        return false;

    auto access = [](void *cls, MHD_Connection *connection, const char *url, const char *method, const char *version,
                     const char *uploadData, size_t *uploadDataSize, void **state) -> MHD_Result {
        return static_cast<MHD_Result>(handle(cls, connection, url, method, version, uploadData, uploadDataSize, state));
    };
    MHD_RequestCompletedCallback done = [](void *cls, MHD_Connection *connection, void **state, MHD_RequestTerminationCode reason) {
        completed(cls, connection, state, int(reason));
    };
    const unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO;

    if (bindAddress.isEmpty()) {
        m_daemon = MHD_start_daemon(flags | MHD_USE_DUAL_STACK, port, nullptr, nullptr, access, this, MHD_OPTION_NOTIFY_COMPLETED, done,
                                    this, MHD_OPTION_CONNECTION_TIMEOUT, 120u, MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_END);
        if (!m_daemon) // no IPv6 on this machine
            m_daemon = MHD_start_daemon(flags, port, nullptr, nullptr, access, this, MHD_OPTION_NOTIFY_COMPLETED, done, this,
                                        MHD_OPTION_CONNECTION_TIMEOUT, 120u, MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_END);
    } else {
        sockaddr_storage storage{};
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        const QByteArray text = bindAddress.toLatin1();
        unsigned int family = 0;
        if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
        } else if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            family = MHD_USE_IPv6;
        } else {
            return false;
        }
        m_daemon = MHD_start_daemon(flags | family, port, nullptr, nullptr, access, this, MHD_OPTION_SOCK_ADDR, &storage,
                                    MHD_OPTION_NOTIFY_COMPLETED, done, this, MHD_OPTION_CONNECTION_TIMEOUT, 120u,
                                    MHD_OPTION_CONNECTION_LIMIT, 64u, MHD_OPTION_END);
    }
    if (!m_daemon)
        return false;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : port;
    return true;
}

void WebdavServer::stop()
{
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

int WebdavServer::handle(void *self, MHD_Connection *connection, const char *url, const char *method, const char *,
                         const char *uploadData, size_t *uploadDataSize, void **state)
{
    auto *server = static_cast<WebdavServer *>(self);
    auto *exchange = static_cast<Exchange *>(*state);
    if (!exchange) {
        exchange = new Exchange;
        *state = exchange;
        exchange->method = method;
        exchange->path = server->resolve(QString::fromUtf8(url));
        if (exchange->method == "PUT" && exchange->path) {
            const QFileInfo target(*exchange->path);
            exchange->existedBefore = target.exists();
            if (target.isDir())
                exchange->earlyStatus = MHD_HTTP_METHOD_NOT_ALLOWED;
            else if (!QFileInfo(target.absolutePath()).isDir())
                exchange->earlyStatus = MHD_HTTP_CONFLICT;
            else {
                exchange->upload = std::make_unique<QSaveFile>(*exchange->path);
                if (!exchange->upload->open(QIODevice::WriteOnly))
                    exchange->earlyStatus = MHD_HTTP_FORBIDDEN;
            }
        }
        return MHD_YES;
    }
    if (*uploadDataSize > 0) {
        exchange->bodySeen = true;
        if (exchange->upload && !exchange->earlyStatus
            && exchange->upload->write(uploadData, qint64(*uploadDataSize)) != qint64(*uploadDataSize))
            exchange->earlyStatus = MHD_HTTP_INSUFFICIENT_STORAGE;
        *uploadDataSize = 0;
        return MHD_YES;
    }
    return server->respond(connection, *exchange);
}

void WebdavServer::completed(void *, MHD_Connection *, void **state, int)
{
    delete static_cast<Exchange *>(*state); // an unfinished upload is discarded by QSaveFile
    *state = nullptr;
}

int WebdavServer::respond(MHD_Connection *connection, Exchange &exchange)
{
    const QByteArray &method = exchange.method;
    if (method == "OPTIONS") {
        MHD_Response *response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, "DAV", "1");
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllow);
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }
    if (!exchange.path)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    const QString &path = *exchange.path;
    const QFileInfo info(path);

    if (method == "GET" || method == "HEAD") {
        if (!info.exists())
            return queue(connection, MHD_HTTP_NOT_FOUND);
        if (info.isDir())
            return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            return queue(connection, MHD_HTTP_FORBIDDEN);
        }
        MHD_Response *response = MHD_create_response_from_fd64(uint64_t(st.st_size), fd); // owns fd
        if (!response) {
            ::close(fd);
            return MHD_NO;
        }
        static const QMimeDatabase mimeTypes;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, mimeTypes.mimeTypeForFile(info).name().toLatin1().constData());
        MHD_add_response_header(response, MHD_HTTP_HEADER_LAST_MODIFIED, httpDate(info.lastModified()).constData());
        const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }

    if (method == "PUT") {
        if (exchange.earlyStatus)
            return queue(connection, unsigned(exchange.earlyStatus));
        if (!exchange.upload || !exchange.upload->commit())
            return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
        return queue(connection, exchange.existedBefore ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED);
    }

    if (method == "MKCOL") {
        if (exchange.bodySeen)
            return queue(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
        if (info.exists() || info.isSymLink())
            return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
        if (!QFileInfo(info.absolutePath()).isDir())
            return queue(connection, MHD_HTTP_CONFLICT);
        return queue(connection, QDir().mkdir(path) ? MHD_HTTP_CREATED : MHD_HTTP_FORBIDDEN);
    }

    if (method == "DELETE") {
        if (path == m_root)
            return queue(connection, MHD_HTTP_FORBIDDEN);
        if (!info.exists() && !info.isSymLink())
            return queue(connection, MHD_HTTP_NOT_FOUND);
        return queue(connection, removeEntry(path) ? MHD_HTTP_NO_CONTENT : MHD_HTTP_FORBIDDEN);
    }

    if (method == "COPY" || method == "MOVE") {
        if (!info.exists() && !info.isSymLink())
            return queue(connection, MHD_HTTP_NOT_FOUND);
        const QUrl destinationUrl(header(connection, "Destination"));
        const std::optional<QString> destination =
            destinationUrl.isValid() && !header(connection, "Destination").isEmpty() ? resolve(destinationUrl.path(QUrl::FullyDecoded)) : std::nullopt;
        if (!destination || path == m_root || *destination == m_root)
            return queue(connection, MHD_HTTP_FORBIDDEN);
        if (*destination == path || destination->startsWith(path + u'/'))
            return queue(connection, MHD_HTTP_FORBIDDEN); // onto itself or into its own subtree
        const QFileInfo target(*destination);
        if (!QFileInfo(target.absolutePath()).isDir())
            return queue(connection, MHD_HTTP_CONFLICT);
        const bool existed = target.exists() || target.isSymLink();
        if (existed) {
            if (header(connection, "Overwrite").trimmed().compare(u"F", Qt::CaseInsensitive) == 0)
                return queue(connection, MHD_HTTP_PRECONDITION_FAILED);
            if (!removeEntry(*destination))
                return queue(connection, MHD_HTTP_FORBIDDEN);
        }
        const bool ok = method == "MOVE" ? QFile::rename(path, *destination) || QDir().rename(path, *destination) : copyEntry(path, *destination);
        if (!ok)
            return queue(connection, MHD_HTTP_FORBIDDEN);
        return queue(connection, existed ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED);
    }

    if (method == "PROPFIND") {
        if (!info.exists())
            return queue(connection, MHD_HTTP_NOT_FOUND);
        const QString depth = header(connection, "Depth").trimmed();
        QList<QFileInfo> entries{info};
        if (info.isDir() && depth != u"0") {
            QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
            if (m_allowHiddenItems)
                filters |= QDir::Hidden;
            for (const QFileInfo &child : QDir(path).entryInfoList(filters, QDir::Name)) {
                // A link that leads out of the folder is not listed: its size and date are not ours to tell.
                if (resolve(QDir(m_root).relativeFilePath(child.absoluteFilePath())))
                    entries.append(child);
            }
        }
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
        for (const QFileInfo &entry : entries) {
            const QString relative = QDir(m_root).relativeFilePath(entry.absoluteFilePath());
            QByteArray href = "/";
            if (relative != u".") {
                QByteArrayList encoded;
                for (const QString &segment : relative.split(u'/'))
                    encoded.append(QUrl::toPercentEncoding(segment));
                href += encoded.join('/');
                if (entry.isDir())
                    href += '/';
            }
            xml += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>";
            xml += "<D:displayname>" + entry.fileName().toHtmlEscaped().toUtf8() + "</D:displayname>";
            xml += "<D:getlastmodified>" + httpDate(entry.lastModified()) + "</D:getlastmodified>";
            if (entry.isDir())
                xml += "<D:resourcetype><D:collection/></D:resourcetype>";
            else
                xml += "<D:resourcetype/><D:getcontentlength>" + QByteArray::number(entry.size()) + "</D:getcontentlength>";
            xml += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
        }
        xml += "</D:multistatus>\n";
        return queue(connection, MHD_HTTP_MULTI_STATUS, xml, "application/xml; charset=\"utf-8\"");
    }

    return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
}
