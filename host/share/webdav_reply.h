#pragma once
// What the WebDAV server's method files share: the exchange of one request,
// replies, request headers and how an entry on disk is told apart.
#include "host/share/beneath_folder.h"
#include "host/share/memory_budget.h"
#include "host/share/webdav_server.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>

class QDateTime;
struct MHD_Connection;

struct WebdavServer::Exchange {
    QByteArray method;
    std::optional<QString> path;
    QByteArray body; // of the requests that carry XML
    bool bodySeen = false;
    bool existedBefore = false;
    bool answered = false; // a reply went out before the body arrived
    unsigned int earlyStatus = 0; // a PUT refused while its body arrives
    qint64 received = 0;
    std::unique_ptr<share::ScratchFile> upload;
    share::MemoryShare memory; // the body held and the reading of it
};

namespace share::dav {

extern const char *const kAllow;

// Queues a reply (0 when libmicrohttpd could not take it).
int queue(MHD_Connection *connection, unsigned int status, const QByteArray &body = {}, const char *type = nullptr,
          const QList<QPair<QByteArray, QByteArray>> &headers = {});
int queueXml(MHD_Connection *connection, unsigned int status, const QByteArray &xml, const QList<QPair<QByteArray, QByteArray>> &headers = {});
// The XML declaration every XML reply begins with.
extern const QByteArray kXmlHead;
// Queues a whole XML document (declaration included) as it is, without a copy:
// its share of the memory budget is held until the reply is sent or dropped.
int queueXmlDocument(MHD_Connection *connection, unsigned int status, QByteArray document, MemoryShare held);
QByteArray httpDate(const QDateTime &time);
QString header(MHD_Connection *connection, const char *name);
// Size, change time and inode: any write gives a new tag.
QByteArray etagOf(const struct stat &st);
QDateTime modifiedAt(const struct stat &st);
// The lock tokens the "If" header submits.
QStringList submittedTokens(MHD_Connection *connection);

// A level of a tree walk holds its folder (a copy: both folders) open, and
// counts against a bound shared by all requests, so walks by many peers at once
// never take the process's last descriptors.
class WalkLevel {
public:
    WalkLevel(std::atomic_int &held, int limit) : m_held(held), m_counted(++held <= limit) {}
    ~WalkLevel() { --m_held; }
    WalkLevel(const WalkLevel &) = delete;
    WalkLevel &operator=(const WalkLevel &) = delete;
    bool counted() const { return m_counted; }
    // The folder name in folder, opened to walk; invalid past the bound.
    share::Fd open(int folder, const QByteArray &name) const;

private:
    std::atomic_int &m_held;
    bool m_counted;
};

enum class EntryKind { Missing, File, Folder, Link, Special };
EntryKind entryKind(const struct stat &st);
// lstat of name in folder.
bool statIn(int folder, const QByteArray &name, struct stat &st);


} // namespace share::dav
