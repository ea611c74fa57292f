#include "host/share/webdav_reply.h"

#include "host/share/webdav_locks.h"

#include <QDateTime>
#include <QLocale>

#include <microhttpd.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace share::dav {

const char *const kAllow = "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK";
const QByteArray kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

namespace {
const QByteArray kXmlType = "application/xml; charset=\"utf-8\"";

struct HeldReply {
    QByteArray document;
    MemoryShare share;
};
} // namespace

int queue(MHD_Connection *connection, unsigned int status, const QByteArray &body, const char *type,
          const QList<QPair<QByteArray, QByteArray>> &headers)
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

int queueXml(MHD_Connection *connection, unsigned int status, const QByteArray &xml, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return queue(connection, status, kXmlHead + xml, kXmlType.constData(), headers);
}

int queueXmlDocument(MHD_Connection *connection, unsigned int status, QByteArray document, MemoryShare held)
{
    auto *reply = new HeldReply{std::move(document), std::move(held)};
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(reply->document.size()), reply->document.data(), [](void *cls) { delete static_cast<HeldReply *>(cls); },
        reply);
    if (!response) {
        delete reply;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, kXmlType.constData());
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


QByteArray etagOf(const struct stat &st)
{
    const qint64 nanoseconds = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return '"' + QByteArray::number(qulonglong(st.st_ino), 16) + '-' + QByteArray::number(qint64(st.st_size), 16) + '-'
           + QByteArray::number(nanoseconds, 16) + '"';
}

QDateTime modifiedAt(const struct stat &st) { return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC); }

EntryKind entryKind(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Special;
}

bool statIn(int folder, const QByteArray &name, struct stat &st) { return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0; }

share::Fd WalkLevel::open(int folder, const QByteArray &name) const
{
    if (!m_counted)
        return share::Fd();
    return share::Fd(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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

} // namespace share::dav
