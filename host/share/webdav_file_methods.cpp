#include "host/share/webdav_server.h"

#include "host/share/share_path.h"
#include "host/share/webdav_reply.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include <microhttpd.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace share::dav;

namespace {

constexpr qint64 kCopyBlock = 1 << 20;

// By name and the first bytes, read from the open file: the name may lead elsewhere by now.
QByteArray contentTypeOf(int fd, const QString &name)
{
    QByteArray head(512, Qt::Uninitialized);
    const ssize_t got = ::pread(fd, head.data(), size_t(head.size()), 0);
    head.truncate(got > 0 ? got : 0);
    static const QMimeDatabase mimeTypes;
    return mimeTypes.mimeTypeForFileNameAndData(name, head).name().toLatin1();
}

// The status for an entry that could not be reached beneath the folder.
unsigned int unreachable(int error) { return error == ENOENT ? MHD_HTTP_NOT_FOUND : MHD_HTTP_FORBIDDEN; }

} // namespace

qint64 WebdavServer::freeBytes(int folder) const
{
    struct statvfs st {};
    if (::fstatvfs(folder, &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool WebdavServer::removeTree(int folder, const QByteArray &name, bool stoppable, int depth) const
{
    if (stoppable && m_stopping)
        return false;
    struct stat st {};
    if (!statIn(folder, name, st))
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT;
    if (depth >= kDeepestTree)
        return false;
    {
        const WalkLevel level(m_walkLevels, m_walkLevelLimit);
        const share::Fd inner = level.open(folder, name);
        if (!inner.valid())
            return false;
        for (const QByteArray &entry : share::entryNamesIn(inner.get())) {
            if (!removeTree(inner.get(), entry, stoppable, depth + 1))
                return false;
        }
    }
    return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0;
}

std::optional<qint64> WebdavServer::bytesToCopy(int folder, const QByteArray &name, bool deep, int depth) const
{
    struct stat st {};
    if (!statIn(folder, name, st))
        return std::nullopt;
    const EntryKind kind = entryKind(st);
    if (kind == EntryKind::File)
        return qint64(st.st_size);
    if (kind == EntryKind::Special || depth >= kDeepestTree)
        return std::nullopt;
    qint64 bytes = 0;
    if (kind == EntryKind::Folder && deep) {
        const WalkLevel level(m_walkLevels, m_walkLevelLimit);
        const share::Fd inner = level.open(folder, name);
        if (!inner.valid())
            return std::nullopt;
        for (const QByteArray &entry : share::entryNamesIn(inner.get())) {
            if (m_stopping)
                return bytes;
            const std::optional<qint64> more = bytesToCopy(inner.get(), entry, true, depth + 1);
            if (!more)
                return std::nullopt;
            bytes += *more;
        }
    }
    return bytes;
}

// Checks the limits at each block, since other writers share the disk and the source may grow.
WebdavServer::TreeResult WebdavServer::copyFileContents(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to,
                                                        qint64 &written) const
{
    const share::Fd in(::openat(fromFolder, from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return TreeResult::Refused;
    share::Fd out(::openat(toFolder, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777));
    if (!out.valid())
        return TreeResult::Refused;
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    TreeResult result = TreeResult::Done;
    for (;;) {
        if (m_stopping) {
            result = TreeResult::Stopped;
            break;
        }
        const ssize_t got = ::read(in.get(), block.data(), size_t(block.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            result = got == 0 ? TreeResult::Done : TreeResult::Refused;
            break;
        }
        written += got;
        if (written > m_maxUploadBytes || freeBytes(toFolder) - got < m_minFreeBytes) {
            result = TreeResult::NoSpace;
            break;
        }
        ssize_t put = 0;
        while (put < got) {
            const ssize_t n = ::write(out.get(), block.constData() + put, size_t(got - put));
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
    if (::close(out.release()) != 0 && result == TreeResult::Done)
        result = TreeResult::NoSpace;
    return result;
}

// Links are copied as links, so a copy never pulls in what lies outside the folder.
WebdavServer::TreeResult WebdavServer::copyTree(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, bool deep,
                                                qint64 &written, int depth) const
{
    if (m_stopping)
        return TreeResult::Stopped;
    struct stat st {};
    if (!statIn(fromFolder, from, st) || depth >= kDeepestTree)
        return TreeResult::Refused;
    switch (entryKind(st)) {
    case EntryKind::Link: {
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(fromFolder, from.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return TreeResult::Refused;
        target.truncate(length);
        return ::symlinkat(target.constData(), toFolder, to.constData()) == 0 ? TreeResult::Done : TreeResult::Refused;
    }
    case EntryKind::File:
        return copyFileContents(fromFolder, from, toFolder, to, written);
    case EntryKind::Folder:
        break;
    default:
        return TreeResult::Refused;
    }
    if (::mkdirat(toFolder, to.constData(), 0777) != 0)
        return TreeResult::Refused;
    if (!deep)
        return TreeResult::Done;
    const WalkLevel level(m_walkLevels, m_walkLevelLimit);
    const share::Fd source = level.open(fromFolder, from);
    const share::Fd target = level.open(toFolder, to);
    if (!source.valid() || !target.valid())
        return TreeResult::Refused;
    for (const QByteArray &name : share::entryNamesIn(source.get())) {
        const TreeResult result = copyTree(source.get(), name, target.get(), name, true, written, depth + 1);
        if (result != TreeResult::Done)
            return result;
    }
    return TreeResult::Done;
}

// A copy writes as an upload does: within the same limits, and nothing of it
// shows, nor replaces what was there, until it is complete.
WebdavServer::TreeResult WebdavServer::copyWithinLimits(const share::EntryAt &from, const share::EntryAt &to, bool deep, bool replace) const
{
    const std::optional<qint64> bytes = bytesToCopy(from.folder.get(), from.name, deep);
    if (m_stopping)
        return TreeResult::Stopped;
    if (!bytes)
        return TreeResult::Refused;
    if (*bytes > m_maxUploadBytes || freeBytes(to.folder.get()) - *bytes < m_minFreeBytes)
        return TreeResult::NoSpace;
    const QByteArray scratch = share::scratchNameFor(to.name);
    qint64 written = 0;
    TreeResult result = copyTree(from.folder.get(), from.name, to.folder.get(), scratch, deep, written);
    if (result == TreeResult::Done && replace && !removeTree(to.folder.get(), to.name, true))
        result = m_stopping ? TreeResult::Stopped : TreeResult::Refused;
    if (result == TreeResult::Done && ::renameat(to.folder.get(), scratch.constData(), to.folder.get(), to.name.constData()) != 0)
        result = TreeResult::Refused;
    if (result != TreeResult::Done)
        removeTree(to.folder.get(), scratch, false);
    return result;
}

int WebdavServer::get(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    // Opened beneath the folder at once; a FIFO would hold the reading thread, and with it a stop, until someone writes to it.
    share::Fd file = m_folder.openBeneath(relative(path), O_RDONLY | O_NONBLOCK);
    if (!file.valid())
        return queue(connection, unreachable(errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    if (S_ISDIR(st.st_mode))
        return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
    if (!S_ISREG(st.st_mode))
        return queue(connection, MHD_HTTP_FORBIDDEN);
    const int fd = file.get();
    const QByteArray etag = etagOf(st);
    const QByteArray modified = httpDate(modifiedAt(st));
    const QString ifNoneMatch = header(connection, "If-None-Match");
    if ((!ifNoneMatch.isEmpty() && (ifNoneMatch.trimmed() == u"*" || ifNoneMatch.contains(QString::fromUtf8(etag))))
        || (ifNoneMatch.isEmpty() && header(connection, "If-Modified-Since").toUtf8() == modified))
        return queue(connection, MHD_HTTP_NOT_MODIFIED, {}, nullptr, {{MHD_HTTP_HEADER_ETAG, etag}, {MHD_HTTP_HEADER_LAST_MODIFIED, modified}});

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
        if (valid && first >= size)
            return queue(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, {}, nullptr, {{MHD_HTTP_HEADER_CONTENT_RANGE, "bytes */" + QByteArray::number(size)}});
        if (valid)
            status = MHD_HTTP_PARTIAL_CONTENT;
    }
    const qint64 length = size == 0 ? 0 : last - first + 1;
    const QByteArray type = contentTypeOf(fd, QFileInfo(path).fileName());
    MHD_Response *response = MHD_create_response_from_fd_at_offset64(uint64_t(length), fd, uint64_t(first));
    if (!response)
        return MHD_NO;
    file.release(); // the response owns it now
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.constData());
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

int WebdavServer::mkcol(MHD_Connection *connection, Exchange &exchange)
{
    if (exchange.bodySeen)
        return queue(connection, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
    const QString &path = *exchange.path;
    const std::optional<share::EntryAt> at = path == m_root ? std::nullopt : m_folder.entry(relative(path));
    if (!at)
        return queue(connection, path == m_root ? MHD_HTTP_METHOD_NOT_ALLOWED : errno == ENOENT || errno == ENOTDIR ? MHD_HTTP_CONFLICT : MHD_HTTP_FORBIDDEN);
    struct stat st {};
    if (statIn(at->folder.get(), at->name, st))
        return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
    if (const unsigned int status = lockCheck(connection, path, false))
        return queue(connection, status);
    return queue(connection, ::mkdirat(at->folder.get(), at->name.constData(), 0777) == 0 ? MHD_HTTP_CREATED : MHD_HTTP_FORBIDDEN);
}

int WebdavServer::remove(MHD_Connection *connection, Exchange &exchange)
{
    const QString &path = *exchange.path;
    if (path == m_root)
        return queue(connection, MHD_HTTP_FORBIDDEN);
    const std::optional<share::EntryAt> at = m_folder.entry(relative(path));
    struct stat st {};
    if (!at || !statIn(at->folder.get(), at->name, st))
        return queue(connection, unreachable(errno));
    if (const unsigned int status = lockCheck(connection, path, true))
        return queue(connection, status);
    const bool removed = removeTree(at->folder.get(), at->name, true);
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
    const std::optional<share::EntryAt> source = path == m_root ? std::nullopt : m_folder.entry(relative(path));
    struct stat st {};
    if (path != m_root && (!source || !statIn(source->folder.get(), source->name, st)))
        return queue(connection, unreachable(errno));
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
    const std::optional<share::EntryAt> target = m_folder.entry(relative(*destination));
    if (!target)
        return queue(connection, errno == ENOENT || errno == ENOTDIR ? MHD_HTTP_CONFLICT : MHD_HTTP_FORBIDDEN);
    if (const unsigned int status = move ? lockCheck(connection, path, true, *destination) : lockCheck(connection, *destination, true))
        return queue(connection, status);
    const bool existed = statIn(target->folder.get(), target->name, st);
    if (existed && header(connection, "Overwrite").trimmed().compare(u"F", Qt::CaseInsensitive) == 0)
        return queue(connection, MHD_HTTP_PRECONDITION_FAILED);
    if (!move && !m_properties.fits(relative(path), relative(*destination)))
        return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);

    TreeResult result = TreeResult::Done;
    bool copied = !move;
    if (move) {
        if (existed && !removeTree(target->folder.get(), target->name, true))
            return m_stopping ? MHD_NO : queue(connection, MHD_HTTP_FORBIDDEN);
        if (existed) {
            m_properties.remove(relative(*destination));
            m_locks.dropBelow(*destination);
        }
        if (::renameat(source->folder.get(), source->name.constData(), target->folder.get(), target->name.constData()) != 0) {
            if (errno != EXDEV)
                return queue(connection, MHD_HTTP_FORBIDDEN);
            copied = true; // another disk: a move that copies keeps to the limits a copy does
        }
    }
    if (copied) {
        result = copyWithinLimits(*source, *target, deep, existed && !move);
        if (result == TreeResult::Done && move && !removeTree(source->folder.get(), source->name, true))
            result = m_stopping ? TreeResult::Stopped : TreeResult::Refused;
    }
    if (result == TreeResult::Stopped)
        return MHD_NO;
    if (result != TreeResult::Done)
        return queue(connection, result == TreeResult::NoSpace ? MHD_HTTP_INSUFFICIENT_STORAGE : MHD_HTTP_FORBIDDEN);
    if (move) {
        m_properties.move(relative(path), relative(*destination));
        m_locks.dropBelow(path);
        return queue(connection, existed ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED);
    }
    if (existed)
        m_locks.dropBelow(*destination);
    if (!m_properties.copy(relative(path), relative(*destination))) {
        removeTree(target->folder.get(), target->name, false);
        return queue(connection, MHD_HTTP_INSUFFICIENT_STORAGE);
    }
    return queue(connection, existed ? MHD_HTTP_NO_CONTENT : MHD_HTTP_CREATED);
}
