// The DLNA media server and the WebDAV file server that publish one folder on
// the local network. Both start calls answer true whatever the start gave; the
// status calls report whether the server object exists.
//
// The WebDAV server is announced under no Bonjour name: this host has no
// service-discovery daemon to register it with.
#include "host/zintra_proxy_plugin.h"

#include "host/share/host_address.h"
#include "host/share/my_dlna_service.h"
#include "host/share/webdav_server.h"

#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {
QVariantMap noServer()
{
    return {{"success", false}, {"sharePath", QString()}, {"shareHost", QString()}};
}

QString textArgument(const QVariantMap &map, const char *key) { return map.value(QLatin1String(key)).toString(); }

// 0 takes any free port; a value no socket can bind gives none, and the start fails.
std::optional<quint16> portArgument(const QVariantMap &map)
{
    const qint64 port = map.value(QStringLiteral("serverPort")).toLongLong();
    if (port < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}
} // namespace

QString ZintraProxyPlugin::getHostName() { return share::firstHostAddress().address; }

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
    const QString sharePath = textArgument(map, "sharePath");
    const QString deviceName = textArgument(map, "deviceName");
    // The kit takes another port when this one cannot be bound.
    const int port = portArgument(map).value_or(0);
    const QString deviceId = textArgument(map, "deviceId");
    delete std::exchange(m_dlnaService, nullptr);

    QObject *context = shareContext();
    QThreadPool::globalInstance()->start([this, context, sharePath, deviceName, port, deviceId, result] {
        auto *service = new MyDLNAService;
        service->start(sharePath, deviceName, port, deviceId);
        QMetaObject::invokeMethod(context, [this, service, result] {
            // A start that overlapped this one may have stored its service meanwhile.
            delete std::exchange(m_dlnaService, service);
            result.success(true);
        }, Qt::QueuedConnection);
    });
}

void ZintraProxyPlugin::stopDLNAServer(const QVariant &, const engine::MethodResult &result)
{
    delete std::exchange(m_dlnaService, nullptr);
    result.success(true);
}

void ZintraProxyPlugin::getDLNAServerStatus(const QVariant &, const engine::MethodResult &result)
{
    if (!m_dlnaService) {
        result.success(noServer());
        return;
    }
    result.success(QVariantMap{{"success", true}, {"sharePath", m_dlnaService->getServerPath()}, {"shareHost", getHostName()}});
}

void ZintraProxyPlugin::startWebdavServer(const QVariant &args, const engine::MethodResult &result)
{
    const QVariantMap map = args.toMap();
    const QString sharePath = textArgument(map, "sharePath");
    const std::optional<quint16> port = portArgument(map);
    delete std::exchange(m_webdavServer, nullptr);

    QThread::msleep(200);
    result.success(true);

    // The server appears 100 ms after the answer, not before.
    QTimer::singleShot(100, shareContext(), [this, sharePath, port] {
        // A start scheduled just before this one may have created its server meanwhile.
        delete std::exchange(m_webdavServer, nullptr);
        auto *server = new WebdavServer(sharePath);
        server->setAllowHiddenItems(false);
        if (port)
            server->start(*port);
        m_webdavServer = server;
    });
}

void ZintraProxyPlugin::stopWebdavServer(const QVariant &, const engine::MethodResult &result)
{
    delete std::exchange(m_webdavServer, nullptr);
    result.success(true);
}

void ZintraProxyPlugin::getWebdavServerStatus(const QVariant &, const engine::MethodResult &result)
{
    if (!m_webdavServer) {
        result.success(noServer());
        return;
    }
    result.success(QVariantMap{{"success", true}, {"sharePath", m_webdavServer->uploadDirectory()}, {"shareHost", getHostName()}});
}
