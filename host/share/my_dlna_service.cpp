#include "host/share/my_dlna_service.h"

#include "host/share/host_address.h"
#include "host/share/share_log.h"
#include "host/share/share_path.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

#include <upnp.h>
#include <upnptools.h>

#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr const char *kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char *kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr const char *kMakerName = "Quorvix";
constexpr const char *kMakerUrl = "https://quorvix.example";

constexpr const char *kContentDirectoryScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0"><specVersion><major>1</major><minor>0</minor></specVersion><actionList>
<action><name>Browse</name><argumentList>
<argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>
<argument><name>BrowseFlag</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_BrowseFlag</relatedStateVariable></argument>
<argument><name>Filter</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Filter</relatedStateVariable></argument>
<argument><name>StartingIndex</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Index</relatedStateVariable></argument>
<argument><name>RequestedCount</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
<argument><name>SortCriteria</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_SortCriteria</relatedStateVariable></argument>
<argument><name>Result</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Result</relatedStateVariable></argument>
<argument><name>NumberReturned</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
<argument><name>TotalMatches</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>
<argument><name>UpdateID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_UpdateID</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetSearchCapabilities</name><argumentList><argument><name>SearchCaps</name><direction>out</direction><relatedStateVariable>SearchCapabilities</relatedStateVariable></argument></argumentList></action>
<action><name>GetSortCapabilities</name><argumentList><argument><name>SortCaps</name><direction>out</direction><relatedStateVariable>SortCapabilities</relatedStateVariable></argument></argumentList></action>
<action><name>GetSystemUpdateID</name><argumentList><argument><name>Id</name><direction>out</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable></argument></argumentList></action>
</actionList><serviceStateTable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_ObjectID</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_BrowseFlag</name><dataType>string</dataType><allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren</allowedValue></allowedValueList></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Filter</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Index</name><dataType>ui4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Count</name><dataType>ui4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_SortCriteria</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_Result</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>A_ARG_TYPE_UpdateID</name><dataType>ui4</dataType></stateVariable>
<stateVariable sendEvents="no"><name>SearchCapabilities</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="no"><name>SortCapabilities</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>SystemUpdateID</name><dataType>ui4</dataType></stateVariable>
</serviceStateTable></scpd>
)";

constexpr const char *kConnectionManagerScpd = R"(<?xml version="1.0"?>
<scpd xmlns="urn:schemas-upnp-org:service-1-0"><specVersion><major>1</major><minor>0</minor></specVersion><actionList>
<action><name>GetProtocolInfo</name><argumentList>
<argument><name>Source</name><direction>out</direction><relatedStateVariable>SourceProtocolInfo</relatedStateVariable></argument>
<argument><name>Sink</name><direction>out</direction><relatedStateVariable>SinkProtocolInfo</relatedStateVariable></argument>
</argumentList></action>
<action><name>GetCurrentConnectionIDs</name><argumentList><argument><name>ConnectionIDs</name><direction>out</direction><relatedStateVariable>CurrentConnectionIDs</relatedStateVariable></argument></argumentList></action>
</actionList><serviceStateTable>
<stateVariable sendEvents="yes"><name>SourceProtocolInfo</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>SinkProtocolInfo</name><dataType>string</dataType></stateVariable>
<stateVariable sendEvents="yes"><name>CurrentConnectionIDs</name><dataType>string</dataType></stateVariable>
</serviceStateTable></scpd>
)";

std::mutex g_upnpMutex;
MyDLNAService *g_upnpOwner = nullptr; // the service that holds libupnp, under g_upnpMutex
// A stop ends the kit on a thread of its own; the next start waits for it. Both under g_upnpMutex.
bool g_kitEnding = false;
std::condition_variable g_kitEnded;

QByteArray xmlText(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

QString argument(IXML_Document *request, const char *name)
{
    QString value;
    IXML_NodeList *nodes = ixmlDocument_getElementsByTagName(request, name);
    if (nodes) {
        IXML_Node *element = ixmlNodeList_item(nodes, 0);
        IXML_Node *text = element ? ixmlNode_getFirstChild(element) : nullptr;
        if (text && ixmlNode_getNodeValue(text))
            value = QString::fromUtf8(ixmlNode_getNodeValue(text));
        ixmlNodeList_free(nodes);
    }
    return value;
}

struct OpenFile {
    QByteArray memory; // a service description
    qint64 position = 0;
    FILE *file = nullptr; // a shared file
};

} // namespace

struct MyDLNAService::UpnpHost {
    QString root; // canonical shared folder
    QString base; // "http://address:port"
    QByteArray description;
    UpnpDevice_Handle device = -1;
    bool running = false;
    std::unique_ptr<DlnaGate> gate; // while the kit runs

    // Ends the kit, the gate first so that no worker of the kit waits on a peer.
    int finish()
    {
        if (gate)
            gate->stop();
        const int rc = UpnpFinish();
        gate.reset();
        return rc;
    }

    std::optional<QString> mediaPath(const QString &url) const
    {
        if (!url.startsWith(u"/media/"))
            return std::nullopt;
        const auto path = share::resolveInsideFolder(root, url.mid(7), false);
        if (!path || !QFileInfo(*path).isFile())
            return std::nullopt;
        return path;
    }
    static QByteArray scpd(const QString &url)
    {
        if (url == u"/upnp/ContentDirectory.xml")
            return kContentDirectoryScpd;
        if (url == u"/upnp/ConnectionManager.xml")
            return kConnectionManagerScpd;
        return {};
    }

    QString objectId(const QFileInfo &entry) const
    {
        const QString relative = QDir(root).relativeFilePath(entry.absoluteFilePath());
        return relative == u"." ? QStringLiteral("0") : relative;
    }
    QByteArray didlEntry(const QFileInfo &entry) const
    {
        static const QMimeDatabase mimeTypes;
        const QString id = objectId(entry);
        const QString parent = id == u"0" ? QStringLiteral("-1") : objectId(QFileInfo(entry.absolutePath()));
        const QByteArray head = "id=\"" + xmlText(id) + "\" parentID=\"" + xmlText(parent) + "\" restricted=\"1\"";
        const QByteArray title = "<dc:title>" + xmlText(id == u"0" ? QFileInfo(root).fileName() : entry.fileName()) + "</dc:title>";
        if (entry.isDir()) {
            const int children = int(QDir(entry.absoluteFilePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
            return "<container " + head + " childCount=\"" + QByteArray::number(children) + "\">" + title
                   + "<upnp:class>object.container.storageFolder</upnp:class></container>";
        }
        const QString mime = mimeTypes.mimeTypeForFile(entry).name();
        QByteArray upnpClass = "object.item";
        if (mime.startsWith(u"video/"))
            upnpClass = "object.item.videoItem";
        else if (mime.startsWith(u"audio/"))
            upnpClass = "object.item.audioItem.musicTrack";
        else if (mime.startsWith(u"image/"))
            upnpClass = "object.item.imageItem.photo";
        QByteArrayList segments;
        for (const QString &segment : id.split(u'/'))
            segments.append(QUrl::toPercentEncoding(segment));
        const QByteArray url = base.toUtf8() + "/media/" + segments.join('/');
        return "<item " + head + ">" + title + "<upnp:class>" + upnpClass + "</upnp:class><res protocolInfo=\"http-get:*:" + xmlText(mime)
               + ":*\" size=\"" + QByteArray::number(entry.size()) + "\">" + xmlText(QString::fromUtf8(url)) + "</res></item>";
    }

    // "+dc:title,-dc:date": each key in turn, ascending with "+" (or no sign), descending with "-";
    // unknown keys are ignored. Folders come first when no key decides.
    static void sortEntries(QList<QFileInfo> &entries, const QString &criteria)
    {
        QList<QPair<QString, bool>> keys;
        for (QString key : criteria.split(u',', Qt::SkipEmptyParts)) {
            key = key.trimmed();
            const bool descending = key.startsWith(u'-');
            if (key.startsWith(u'-') || key.startsWith(u'+'))
                key = key.mid(1);
            if (key == u"dc:title" || key == u"dc:date" || key == u"res@size")
                keys.append({key, descending});
        }
        std::stable_sort(entries.begin(), entries.end(), [&](const QFileInfo &a, const QFileInfo &b) {
            for (const auto &[key, descending] : keys) {
                int order = 0;
                if (key == u"dc:title")
                    order = QString::localeAwareCompare(a.fileName(), b.fileName());
                else if (key == u"dc:date")
                    order = a.lastModified() < b.lastModified() ? -1 : a.lastModified() > b.lastModified() ? 1 : 0;
                else // folders have no size of their own
                    order = (a.isDir() ? -1 : a.size()) < (b.isDir() ? -1 : b.size()) ? -1 : (a.isDir() ? -1 : a.size()) > (b.isDir() ? -1 : b.size()) ? 1 : 0;
                if (order != 0)
                    return descending ? order > 0 : order < 0;
            }
            return a.isDir() && !b.isDir();
        });
    }

    IXML_Document *browse(IXML_Document *request, int &error) const
    {
        const QString id = argument(request, "ObjectID");
        const auto path = id == u"0" ? std::optional<QString>(root) : share::resolveInsideFolder(root, id, false);
        if (root.isEmpty() || !path || !QFileInfo::exists(*path)) {
            error = 701; // no such object
            return nullptr;
        }
        const QString flag = argument(request, "BrowseFlag");
        QList<QFileInfo> entries;
        int total = 1;
        if (flag == u"BrowseMetadata") {
            entries.append(QFileInfo(*path));
        } else if (flag == u"BrowseDirectChildren") {
            QList<QFileInfo> children;
            for (const QFileInfo &child : QDir(*path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst)) {
                // Links are listed only where they stay inside the folder.
                if (share::resolveInsideFolder(root, objectId(child), false))
                    children.append(child);
            }
            sortEntries(children, argument(request, "SortCriteria"));
            total = int(children.size());
            const int start = qMax(0, argument(request, "StartingIndex").toInt());
            const int count = argument(request, "RequestedCount").toInt();
            entries = children.mid(start, count > 0 ? count : -1);
        } else {
            error = 402; // invalid arguments
            return nullptr;
        }
        QByteArray didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
        for (const QFileInfo &entry : entries)
            didl += didlEntry(entry);
        didl += "</DIDL-Lite>";
        const QByteArray returned = QByteArray::number(entries.size());
        const QByteArray matches = QByteArray::number(total);
        return UpnpMakeActionResponse("Browse", kContentDirectoryType, 4, "Result", didl.constData(), "NumberReturned", returned.constData(),
                                      "TotalMatches", matches.constData(), "UpdateID", "0");
    }

    IXML_Document *act(const QString &service, const QString &action, IXML_Document *request, int &error) const
    {
        const QByteArray name = action.toUtf8();
        if (service.endsWith(u":ContentDirectory")) {
            if (action == u"Browse")
                return browse(request, error);
            if (action == u"GetSearchCapabilities")
                return UpnpMakeActionResponse(name.constData(), kContentDirectoryType, 1, "SearchCaps", "");
            if (action == u"GetSortCapabilities")
                return UpnpMakeActionResponse(name.constData(), kContentDirectoryType, 1, "SortCaps", "dc:title,dc:date,res@size");
            if (action == u"GetSystemUpdateID")
                return UpnpMakeActionResponse(name.constData(), kContentDirectoryType, 1, "Id", "0");
        } else if (service.endsWith(u":ConnectionManager")) {
            if (action == u"GetProtocolInfo")
                return UpnpMakeActionResponse(name.constData(), kConnectionManagerType, 2, "Source", "http-get:*:*:*", "Sink", "");
            if (action == u"GetCurrentConnectionIDs")
                return UpnpMakeActionResponse(name.constData(), kConnectionManagerType, 1, "ConnectionIDs", "0");
        }
        error = 401; // invalid action
        return nullptr;
    }
};

namespace {

int onDeviceEvent(Upnp_EventType type, const void *event, void *cookie)
{
    auto *host = static_cast<MyDLNAService::UpnpHost *>(cookie);
    if (type == UPNP_CONTROL_ACTION_REQUEST) {
        auto *request = static_cast<UpnpActionRequest *>(const_cast<void *>(event));
        int error = 0;
        IXML_Document *reply = host->act(QString::fromUtf8(UpnpActionRequest_get_ServiceID_cstr(request)),
                                         QString::fromUtf8(UpnpActionRequest_get_ActionName_cstr(request)),
                                         UpnpActionRequest_get_ActionRequest(request), error);
        UpnpActionRequest_set_ErrCode(request, reply ? UPNP_E_SUCCESS : error);
        UpnpActionRequest_set_ActionResult(request, reply);
    } else if (type == UPNP_EVENT_SUBSCRIPTION_REQUEST) {
        auto *request = static_cast<const UpnpSubscriptionRequest *>(event);
        const char *names[] = {"SystemUpdateID"};
        const char *values[] = {"0"};
        const bool content = QByteArray(UpnpSubscriptionRequest_get_ServiceId_cstr(request)).endsWith(":ContentDirectory");
        UpnpAcceptSubscription(host->device, UpnpSubscriptionRequest_get_UDN_cstr(request), UpnpSubscriptionRequest_get_ServiceId_cstr(request),
                               content ? names : nullptr, content ? values : nullptr, content ? 1 : 0,
                               UpnpSubscriptionRequest_get_SID_cstr(request));
    }
    return 0;
}

int fileInfo(const char *name, UpnpFileInfo *info, const void *cookie)
{
    const auto *host = static_cast<const MyDLNAService::UpnpHost *>(cookie);
    const QString url = QString::fromUtf8(name);
    if (const QByteArray scpd = MyDLNAService::UpnpHost::scpd(url); !scpd.isEmpty()) {
        UpnpFileInfo_set_FileLength(info, scpd.size());
        UpnpFileInfo_set_IsDirectory(info, 0);
        UpnpFileInfo_set_IsReadable(info, 1);
        DOMString type = ixmlCloneDOMString("text/xml");
        UpnpFileInfo_set_ContentType(info, type);
        ixmlFreeDOMString(type);
        return 0;
    }
    const auto path = host->mediaPath(url);
    if (!path)
        return -1;
    static const QMimeDatabase mimeTypes;
    const QFileInfo entry(*path);
    UpnpFileInfo_set_FileLength(info, entry.size());
    UpnpFileInfo_set_LastModified(info, entry.lastModified().toSecsSinceEpoch());
    UpnpFileInfo_set_IsDirectory(info, 0);
    UpnpFileInfo_set_IsReadable(info, entry.isReadable() ? 1 : 0);
    DOMString type = ixmlCloneDOMString(mimeTypes.mimeTypeForFile(entry).name().toUtf8().constData());
    UpnpFileInfo_set_ContentType(info, type);
    ixmlFreeDOMString(type);
    return 0;
}

UpnpWebFileHandle openFile(const char *name, enum UpnpOpenFileMode mode, const void *cookie)
{
    if (mode != UPNP_READ)
        return nullptr;
    const auto *host = static_cast<const MyDLNAService::UpnpHost *>(cookie);
    const QString url = QString::fromUtf8(name);
    if (QByteArray scpd = MyDLNAService::UpnpHost::scpd(url); !scpd.isEmpty())
        return new OpenFile{scpd, 0, nullptr};
    const auto path = host->mediaPath(url);
    FILE *file = path ? std::fopen(QFile::encodeName(*path).constData(), "rbe") : nullptr;
    return file ? new OpenFile{{}, 0, file} : nullptr;
}

int readFile(UpnpWebFileHandle handle, char *buffer, size_t length, const void *)
{
    auto *open = static_cast<OpenFile *>(handle);
    if (open->file)
        return int(std::fread(buffer, 1, length, open->file));
    const qint64 count = qMin<qint64>(qint64(length), open->memory.size() - open->position);
    std::memcpy(buffer, open->memory.constData() + open->position, size_t(count));
    open->position += count;
    return int(count);
}

int writeFile(UpnpWebFileHandle, char *, size_t, const void *) { return -1; }

int seekFile(UpnpWebFileHandle handle, off_t offset, int origin, const void *)
{
    auto *open = static_cast<OpenFile *>(handle);
    if (open->file)
        return fseeko(open->file, offset, origin);
    const qint64 target = origin == SEEK_SET ? offset : origin == SEEK_CUR ? open->position + offset : open->memory.size() + offset;
    if (target < 0 || target > open->memory.size())
        return -1;
    open->position = target;
    return 0;
}

int closeFile(UpnpWebFileHandle handle, const void *)
{
    auto *open = static_cast<OpenFile *>(handle);
    if (open->file)
        std::fclose(open->file);
    delete open;
    return 0;
}

} // namespace

MyDLNAService::MyDLNAService() : upnp(std::make_shared<UpnpHost>()) {}

MyDLNAService::~MyDLNAService() { stop(); }

QString MyDLNAService::baseUrl() const { return upnp->running ? upnp->base : QString(); }

QByteArray MyDLNAService::descriptionDocument() const { return upnp->description; }

bool MyDLNAService::isRunning() const
{
    std::lock_guard lock(g_upnpMutex);
    return upnp->running && g_upnpOwner == this;
}

bool MyDLNAService::start(const QString &sharePath, const QString &deviceName, int port, const QString &deviceId)
{
    strSharePath = sharePath;
    const QString name = deviceName.isEmpty() ? QString::fromLatin1(kDefaultDeviceName) : deviceName;
    // A device needs a UDN; a caller that gives none gets a fresh one.
    const QString uuid = deviceId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : deviceId;
    const QString udn = uuid.startsWith(u"uuid:") ? uuid : QStringLiteral("uuid:") + uuid;

    const share::HostAddress address = share::sharingAddress();
    if (address.address.isEmpty() || !QFileInfo(sharePath).isDir())
        return false;

    std::unique_lock lock(g_upnpMutex);
    g_kitEnded.wait(lock, [] { return !g_kitEnding; });
    if (cancelled)
        return false;
    if (g_upnpOwner && g_upnpOwner != this) {
        MyDLNAService *other = std::exchange(g_upnpOwner, nullptr);
        if (other->upnp->gate)
            other->upnp->gate->stop();
        UpnpUnRegisterRootDevice(other->upnp->device);
        other->upnp->finish();
        other->upnp->running = false;
    }
    if (upnp->running)
        return true;

    // The kit selects on its descriptors: none may reach FD_SETSIZE.
    if (!DlnaGate::kitDescriptorsLeft()) {
        qCWarning(lcShareDlna, "too many descriptors are open for the UPnP kit to start");
        return false;
    }
    const std::set<unsigned long> socketsBefore = DlnaGate::socketsOfProcess();
    const QByteArray interfaceName = address.interfaceName.toLocal8Bit();
    const unsigned short wanted = port > 0 && port <= 65535 ? static_cast<unsigned short>(port) : 0;
    int rc = UpnpInit2(interfaceName.constData(), wanted);
    if (rc != UPNP_E_SUCCESS && wanted != 0) {
        UpnpFinish(); // the port is taken: any other will do
        rc = UpnpInit2(interfaceName.constData(), 0);
    }
    if (rc != UPNP_E_SUCCESS) {
        UpnpFinish();
        return false;
    }
    // Before the device is announced, no peer reaches the kit but through the gate.
    upnp->gate = std::make_unique<DlnaGate>(m_limits);
    QList<QByteArray> addresses;
    for (const char *kitAddress : {UpnpGetServerIpAddress(), UpnpGetServerIp6Address(), UpnpGetServerUlaGuaIp6Address()}) {
        if (kitAddress && *kitAddress)
            addresses.append(kitAddress);
    }
    if (!upnp->gate->takeOver(addresses, {UpnpGetServerPort(), UpnpGetServerPort6()}, socketsBefore)) {
        qCWarning(lcShareDlna, "the gate could not take the UPnP kit's listeners over: the DLNA server does not start");
        upnp->finish();
        return false;
    }

    upnp->root = QFileInfo(sharePath).canonicalFilePath();
    upnp->base = QStringLiteral("http://%1:%2").arg(QString::fromLatin1(UpnpGetServerIpAddress())).arg(UpnpGetServerPort());
    upnp->description = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
                        "<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                        "<friendlyName>" + xmlText(name) + "</friendlyName>"
                        "<manufacturer>" + QByteArray(kMakerName) + "</manufacturer>"
                        "<manufacturerURL>" + QByteArray(kMakerUrl) + "</manufacturerURL>"
                        "<modelDescription>" + xmlText(QStringLiteral("File Media Server from %1").arg(name)) + "</modelDescription>"
                        "<modelName>" + xmlText(QStringLiteral("Media Server - %1").arg(name)) + "</modelName>"
                        "<modelNumber>1.0</modelNumber>"
                        "<modelURL>" + QByteArray(kMakerUrl) + "</modelURL>"
                        "<UDN>" + xmlText(udn) + "</UDN><serviceList>"
                        "<service><serviceType>" + QByteArray(kContentDirectoryType) + "</serviceType>"
                        "<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId><SCPDURL>/upnp/ContentDirectory.xml</SCPDURL>"
                        "<controlURL>/upnp/control/ContentDirectory</controlURL><eventSubURL>/upnp/event/ContentDirectory</eventSubURL></service>"
                        "<service><serviceType>" + QByteArray(kConnectionManagerType) + "</serviceType>"
                        "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId><SCPDURL>/upnp/ConnectionManager.xml</SCPDURL>"
                        "<controlURL>/upnp/control/ConnectionManager</controlURL><eventSubURL>/upnp/event/ConnectionManager</eventSubURL></service>"
                        "</serviceList></device></root>\n";

    UpnpVirtualDir_set_GetInfoCallback(fileInfo);
    UpnpVirtualDir_set_OpenCallback(openFile);
    UpnpVirtualDir_set_ReadCallback(readFile);
    UpnpVirtualDir_set_WriteCallback(writeFile);
    UpnpVirtualDir_set_SeekCallback(seekFile);
    UpnpVirtualDir_set_CloseCallback(closeFile);
    rc = UpnpAddVirtualDir("/upnp", upnp.get(), nullptr);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpAddVirtualDir("/media", upnp.get(), nullptr);
    if (rc == UPNP_E_SUCCESS)
        rc = UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, upnp->description.constData(), size_t(upnp->description.size()), 1, onDeviceEvent,
                                     upnp.get(), &upnp->device);
    if (rc == UPNP_E_SUCCESS) {
        // The kit's own bounds, behind the gate's.
        UpnpSetMaxSubscriptions(upnp->device, m_limits.subscriptions);
        UpnpSetMaxSubscriptionTimeOut(upnp->device, 1800);
        rc = UpnpSendAdvertisement(upnp->device, 1800);
    }
    if (rc != UPNP_E_SUCCESS) {
        upnp->finish();
        return false;
    }
    upnp->running = true;
    g_upnpOwner = this;
    return true;
}

void MyDLNAService::cancel()
{
    {
        std::lock_guard lock(g_upnpMutex);
        cancelled = true;
    }
    stop();
}

bool MyDLNAService::stop()
{
    std::lock_guard lock(g_upnpMutex);
    if (g_upnpOwner != this)
        return true;
    g_upnpOwner = nullptr;
    upnp->running = false;
    if (upnp->gate)
        upnp->gate->stop();
    const int unregistered = UpnpUnRegisterRootDevice(upnp->device);
    // The kit's end waits for its workers, and one that posts an event waits as
    // long as the subscriber takes to answer (up to the kit's own 30 s): the
    // device is withdrawn now and the kit ends on a thread of its own.
    g_kitEnding = true;
    std::thread([host = upnp] {
        host->finish();
        std::lock_guard ended(g_upnpMutex);
        g_kitEnding = false;
        g_kitEnded.notify_all();
    }).detach();
    return unregistered == UPNP_E_SUCCESS;
}
