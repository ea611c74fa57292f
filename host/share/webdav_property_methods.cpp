#include "host/share/webdav_server.h"

#include "host/share/share_path.h"
#include "host/share/webdav_reply.h"
#include "host/share/webdav_xml.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>

#include <microhttpd.h>

using namespace share::dav;

namespace {

constexpr int kLargestListing = 20000; // a Depth infinity PROPFIND that would list more is refused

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
