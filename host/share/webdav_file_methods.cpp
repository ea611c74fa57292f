#include "host/share/webdav_server.h"

#include "host/share/share_path.h"
#include "host/share/webdav_reply.h"
#include "host/share/webdav_xml.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrl>

#include <microhttpd.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace share::dav;

namespace {

constexpr qint64 kCopyBlock = 1 << 20;

// A sibling of path that no listing shows, for a copy until it is complete.
QString scratchNameFor(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".copy-")
           + QString::number(QRandomGenerator::global()->generate64(), 36);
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
