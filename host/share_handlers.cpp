// The DLNA media server and the WebDAV file server that publish one folder on
// the local network, on the sharing address only. Both start calls answer true;
// the status calls report "success" true only while the server really serves.
//
// The WebDAV server is announced under the "deviceName" as its Bonjour name
// when the service-discovery daemon can be reached, and its stop answers
// without waiting for what peers have under way. Once either stop has
// answered, the folder is no longer published.
#include "host/zintra_proxy_plugin.h"

#include "contract/shared_preferences.h"
#include "engine/device_info.h"
#include "engine/preferences.h"
#include "host/channel_arguments.h"
#include "host/share/host_address.h"
#include "host/share/my_dlna_service.h"
#include "host/share/webdav_server.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>


namespace {
constexpr const char *kPendingWebdav = "pendingWebdavCreation";
constexpr const char *kPendingDlna = "pendingDlnaStart";

// A DLNA start running on the pool. The platform thread adopts its service when
// it ends, unless a stop or another start cancelled it first.
struct DlnaStart {
    std::unique_ptr<MyDLNAService> service = std::make_unique<MyDLNAService>();
};

class PendingDlnaStart : public QObject {
public:
    PendingDlnaStart(QObject *parent, std::shared_ptr<DlnaStart> start) : QObject(parent), start(std::move(start))
    {
        setObjectName(QString::fromLatin1(kPendingDlna));
    }
    const std::shared_ptr<DlnaStart> start;
};

PendingDlnaStart *pendingDlnaStart(QObject *context)
{
    return dynamic_cast<PendingDlnaStart *>(context->findChild<QObject *>(kPendingDlna, Qt::FindDirectChildrenOnly));
}

// Once this returns, the start under way announces nothing, or has been withdrawn.
void cancelDlnaStart(QObject *context)
{
    if (PendingDlnaStart *pending = pendingDlnaStart(context)) {
        pending->start->service->cancel();
        delete pending;
    }
}

// The server stops listening at once; the requests still under way end on the
// pool, cut short, so neither the platform thread nor a later start waits on them.
void retireWebdav(WebdavServer *server)
{
    if (!server)
        return;
    server->stopListening();
    QThreadPool::globalInstance()->start([server] { delete server; });
}

QVariantMap noServer()
{
    return {{QLatin1String(proxychannel::reply::success), false}, {"sharePath", QString()}, {"shareHost", QString()}};
}

// 0 takes any free port; a value no socket can bind gives none, and the start fails.
std::optional<quint16> portArgument(const QVariantMap &map)
{
    const qint64 port = map.value(QLatin1String(proxychannel::key::serverPort)).toLongLong();
    if (port < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

// A byte count setting: an integer, or a text that parses as one; the default otherwise.
qint64 byteSetting(const sharedpreference::Value<qint64> &setting)
{
    const qint64 fallback = setting.defaultValue();
    try {
        const auto value = engine::Preferences::instance().value(setting.key());
        if (value && value->is_number_integer())
            return value->get<qint64>();
        bool ok = false;
        const qint64 parsed = value && value->is_string() ? QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok) : 0;
        if (ok)
            return parsed;
    } catch (const std::exception &) {
        // an unreadable store gives the default
    }
    return fallback;
}

QString propertyStoreFor(const QString &sharePath)
{
    const QByteArray name = QCryptographicHash::hash(QFileInfo(sharePath).canonicalFilePath().toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return engine::StandardFolders::applicationSupportDirectory() + QStringLiteral("/webdav-properties/") + QString::fromLatin1(name) + ".json";
}
} // namespace

QString ZintraProxyPlugin::getHostName() { return share::sharingAddress().address; }

QObject *ZintraProxyPlugin::shareContext()
{
    if (!m_shareContext) {
        m_shareContext = std::shared_ptr<QObject>(new QObject, [this](QObject *context) {
            delete context;
            delete std::exchange(m_webdavServer, nullptr);
            delete std::exchange(m_dlnaService, nullptr);
        });
    }
    return m_shareContext.get();
}

void ZintraProxyPlugin::startDLNAServer(const QVariant &args, const engine::MethodResult &result)
{
    const QVariantMap map = args.toMap();
    const QString sharePath = host::textArgument(map, proxychannel::key::sharePath).value_or(QString());
    const QString deviceName = host::textArgument(map, proxychannel::key::deviceName).value_or(QString());
    // The kit takes another port when this one cannot be bound.
    const int port = portArgument(map).value_or(0);
    const QString deviceId = host::textArgument(map, proxychannel::key::deviceId).value_or(QString());
    QObject *context = shareContext();
    cancelDlnaStart(context); // the latest start wins
    delete std::exchange(m_dlnaService, nullptr);

    auto start = std::make_shared<DlnaStart>();
    new PendingDlnaStart(context, start);
    QThreadPool::globalInstance()->start([this, context, start, sharePath, deviceName, port, deviceId, result] {
        start->service->start(sharePath, deviceName, port, deviceId); // a failed start shows in the status replies
        QMetaObject::invokeMethod(context, [this, context, start, result] {
            PendingDlnaStart *pending = pendingDlnaStart(context);
            if (pending && pending->start == start) {
                delete pending;
                m_dlnaService = start->service.release();
            }
            result.success(true);
        }, Qt::QueuedConnection);
    });
}

void ZintraProxyPlugin::stopDLNAServer(const QVariant &, const engine::MethodResult &result)
{
    cancelDlnaStart(shareContext());
    delete std::exchange(m_dlnaService, nullptr);
    result.success(true);
}

void ZintraProxyPlugin::getDLNAServerStatus(const QVariant &, const engine::MethodResult &result)
{
    if (!m_dlnaService || !m_dlnaService->isRunning()) {
        result.success(noServer());
        return;
    }
    result.success(QVariantMap{{QLatin1String(proxychannel::reply::success), true},
                               {"sharePath", m_dlnaService->getServerPath()},
                               {"shareHost", getHostName()}});
}

void ZintraProxyPlugin::startWebdavServer(const QVariant &args, const engine::MethodResult &result)
{
    const QVariantMap map = args.toMap();
    const QString sharePath = host::textArgument(map, proxychannel::key::sharePath).value_or(QString());
    const std::optional<QString> bonjourName = host::textArgument(map, proxychannel::key::deviceName);
    const std::optional<quint16> port = portArgument(map);
    // A creation still waiting from an earlier start is cancelled with it.
    delete shareContext()->findChild<QObject *>(kPendingWebdav, Qt::FindDirectChildrenOnly);
    retireWebdav(std::exchange(m_webdavServer, nullptr));

    QThread::msleep(200);
    result.success(true);

    auto *pending = new QObject(shareContext());
    pending->setObjectName(kPendingWebdav);
    // The server appears 100 ms after the answer, not before.
    QTimer::singleShot(100, pending, [this, pending, sharePath, port, bonjourName] {
        pending->deleteLater();
        pending->setObjectName(QString());
        retireWebdav(std::exchange(m_webdavServer, nullptr));
        const share::HostAddress address = share::sharingAddress();
        auto *server = new WebdavServer(sharePath, propertyStoreFor(sharePath));
        server->setAllowHiddenItems(false);
        server->setAllowedNetworks(address.subnets);
        server->setUploadLimits(byteSetting(sharedpreference::webdavMaxUploadBytes),
                                byteSetting(sharedpreference::webdavMinFreeBytes));
        if (port && !address.address.isEmpty())
            server->start(*port, address.address, bonjourName); // a failed start shows in the status replies
        m_webdavServer = server;
    });
}

void ZintraProxyPlugin::stopWebdavServer(const QVariant &, const engine::MethodResult &result)
{
    delete shareContext()->findChild<QObject *>(kPendingWebdav, Qt::FindDirectChildrenOnly);
    retireWebdav(std::exchange(m_webdavServer, nullptr));
    result.success(true);
}

void ZintraProxyPlugin::getWebdavServerStatus(const QVariant &, const engine::MethodResult &result)
{
    if (!m_webdavServer || !m_webdavServer->isRunning()) {
        result.success(noServer());
        return;
    }
    result.success(QVariantMap{{QLatin1String(proxychannel::reply::success), true},
                               {"sharePath", m_webdavServer->uploadDirectory()},
                               {"shareHost", getHostName()}});
}
