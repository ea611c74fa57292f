#include "services/proxy_service.h"

#include "engine/instance_reset.h"
#include "engine/proxy_channel_contract.h"
#include "utils/host_channel.h"
#include "utils/ip_util.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QTimer>

#include <stdexcept>

namespace {

std::function<void()> &trayRebuilder()
{
    static std::function<void()> fn;
    return fn;
}

bool isTrue(const QVariant &v) { return v.metaType().id() == QMetaType::Bool && v.toBool(); }

namespace method = proxychannel::method;
namespace key = proxychannel::key;
using HostChannel::Reply;

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QVariantMap portsArgument()
{
    return {{QLatin1String(key::httpPort), int(Setting::httpPort.get())},
            {QLatin1String(key::socksPort), int(Setting::socksPort.get())}};
}

} // namespace

ProxyService &ProxyService::instance()
{
    static ProxyService *service = nullptr;
    return engine::resettableInstance(service, [] { return new ProxyService; });
}

ProxyService::ProxyService() = default;

void ProxyService::setTrayMenuRebuilder(std::function<void()> rebuild) { trayRebuilder() = std::move(rebuild); }

void ProxyService::rebuildTrayMenu()
{
    if (trayRebuilder())
        trayRebuilder()();
}

void ProxyService::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT runningChanged(running);
}

QCoro::Task<QVariantMap> ProxyService::startProxy(ServerRecord server)
{
    return startProxyWithRequest(std::move(server), nullptr);
}

QCoro::Task<QVariantMap> ProxyService::startProxyWithRequest(ServerRecord server, ServerRecord *request)
{
    // Errors while writing the files or reading the account reach the caller untouched.
    const QString configPath = co_await ServerCoreManager::buildZintranConfig();
    server.insert(QLatin1String(key::appConfigPath), configPath);

    const bool usePac = Setting::usePac.get();
    server.insert(QLatin1String(key::usepac), usePac ? 1 : 0);
    for (const auto &[key, value] : ServerCoreManager::localSettings())
        server.insert(key, value);
    if (usePac)
        server.insert(QLatin1String(key::pacFilePath), co_await ServerCoreManager::buildPacFile(server));
    server.insert(QLatin1String(key::macID), ServerCoreManager::getCipherPassword());
    server.insert(QLatin1String(key::sessionToken), Setting::sessionToken.get());
    server.insert(QLatin1String(key::proxyMode), Setting::proxyMode.get());
    server.insert(QLatin1String(key::tunProxyTwoProcess), int(Setting::tunProxyTwoProcess.get()));
    server.insert(QLatin1String(key::validPort), int(Setting::validPort.get()));
    server.insert(QLatin1String(key::canBackRunning), int(Setting::canBackRunning.get()));
    if (request)
        *request = server;

    const Reply reply = co_await HostChannel::call(QLatin1String(method::startProxy), server);
    if (reply.failed()) {
        const bool platform = reply.outcome == Reply::Outcome::PlatformError;
        qWarning().noquote() << (platform ? QStringLiteral("Failed to start proxy: ") : QStringLiteral("Unexpected error starting proxy: ")) + reply.message;
        setRunning(false);
        co_return reply.failure();
    }
    const QVariantMap result = reply.map();
    setRunning(isTrue(result.value(QStringLiteral("success"))));
    rebuildTrayMenu();
    co_return result;
}

QCoro::Task<bool> ProxyService::stopProxy()
{
    QVariantMap args = portsArgument();
    args.insert(QLatin1String(key::proxyMode), Setting::proxyMode.get());
    const Reply reply = co_await HostChannel::call(QLatin1String(method::stopProxy), args);
    if (reply.failed()) {
        qWarning().noquote() << "Failed to stop proxy: " + reply.message;
        co_return false;
    }
    const bool stopped = reply.outcome == Reply::Outcome::None || reply.value.toBool();
    setRunning(!stopped);
    rebuildTrayMenu();
    co_return stopped;
}

QCoro::Task<QVariantMap> ProxyService::getProxyStats()
{
    const Reply reply = co_await HostChannel::call(QLatin1String(method::getProxyStats), portsArgument());
    if (reply.failed())
        co_return reply.failure();
    const QVariantMap result = reply.map();
    if (isTrue(result.value(QStringLiteral("success"))))
        setRunning(true);
    co_return result;
}

QCoro::Task<QVariantMap> ProxyService::getNetworkStats()
{
    const Reply reply = co_await HostChannel::call(QLatin1String(method::getNetworkStats), portsArgument());
    co_return reply.failed() ? reply.failure() : reply.map();
}

QCoro::Task<bool> ProxyService::checkResetProxyConfig()
{
    const Reply reply = co_await HostChannel::call(QLatin1String(method::checkResetProxyConfig), QVariantMap());
    co_return reply.outcome == Reply::Outcome::Answered && reply.value.toBool();
}

QCoro::Task<QVariantMap> ProxyService::getDNSList() { return HostChannel::getDNSList(); }

QCoro::Task<QString> ProxyService::getSystemDNS() { return HostChannel::getSystemDNS(); }

QCoro::Task<QVariantMap> ProxyService::sm4Encrypt(QString plainText, QString password)
{
    return HostChannel::sm4Call(QLatin1String(method::sm4Encrypt), QLatin1String(key::plainText), std::move(plainText), std::move(password));
}

QCoro::Task<QVariantMap> ProxyService::sm4Decrypt(QString cipherHex, QString password)
{
    return HostChannel::sm4Call(QLatin1String(method::sm4Decrypt), QLatin1String(key::cipherHex), std::move(cipherHex), std::move(password));
}

QCoro::Task<QVariantMap> ProxyService::oldUserCheckAndUpdate(QString method)
{
    const Reply reply = co_await HostChannel::call(method);
    co_return reply.failed() ? QVariantMap{{QStringLiteral("success"), false}} : reply.map();
}

QCoro::Task<ServerRecord> ProxyService::getCurrentServerConfig() { return ServerCoreManager::getCurrentServerConfig(); }

QCoro::Task<QVariantMap> ProxyService::checkToReconnect()
{
    const auto failure = [](const QString &error) {
        qWarning().noquote() << "[ProxyService] Reconnect failed:" << error;
        // The panel reads the state again: the proxy it showed may be off now.
        NetControllerEventBus::notifyEvent(NetControllerEventProxyOrSignInChanged);
        return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
    };
    if (!m_isRunning)
        co_return QVariantMap{{QStringLiteral("success"), true}};
    try {
        if (!co_await stopProxy())
            co_return failure(QStringLiteral("the running proxy did not stop"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
        const ServerRecord server = co_await ServerCoreManager::getCurrentServer();
        const QVariantMap reply = co_await startProxy(server);
        if (isTrue(reply.value(QStringLiteral("success"))))
            co_return QVariantMap{{QStringLiteral("success"), true}};
        const QString error = reply.value(QStringLiteral("error")).toString();
        co_return failure(error.isEmpty() ? QStringLiteral("Unknown error") : error);
    } catch (const std::exception &e) {
        co_return failure(errorText(e));
    }
}

QCoro::Task<QString> ProxyService::getProxyIP()
{
    const QString url = Setting::getIpUrlSimple.get();
    const QString host = Setting::listenHost.get();
    const int port = int(Setting::socksPort.get());
    co_return co_await IpUtil::getMyIp(url, port, host);
}

QString ProxyService::formatIpInfo(const QVariantMap &info, bool chineseUser)
{
    if (!isTrue(info.value(QStringLiteral("success"))))
        return QString();
    const QString ip = info.contains(QStringLiteral("ip")) ? info.value(QStringLiteral("ip")).toString() : QStringLiteral("Unknown");
    const QString country = info.value(QStringLiteral("country")).toString();
    const QString region = info.value(QStringLiteral("region")).toString();
    const QString city = info.value(QStringLiteral("city")).toString();
    if (country.isEmpty())
        return ip;
    const QString sep = QStringLiteral(", ");
    QString text = ip + QStringLiteral(" \n") + (chineseUser ? country + sep + region + sep + city : city + sep + region + sep + country);
    text.replace(QStringLiteral("Taiwan"), QStringLiteral("Taiwan of China"));
    text.replace(QStringLiteral("Hong Kong"), QStringLiteral("Hong Kong of China"));
    text.replace(QStringLiteral("Macao"), QStringLiteral("Macao of China"));
    return text;
}

QCoro::Task<QString> ProxyService::getProxyIPInfo()
{
    if (!m_isRunning)
        co_return QString();
    const QString host = Setting::listenHost.get();
    const int port = int(Setting::socksPort.get());
    const QString url = Setting::getIpUrlDefault.get();
    const IpInfoResult info = co_await IpUtil::getIpInfo(port, nullptr, url, host);
    co_return formatIpInfo(info, ServerCoreManager::isChineseUser());
}
