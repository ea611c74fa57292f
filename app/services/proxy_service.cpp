#include "services/proxy_service.h"

#include "contract/proxy_channel.h"
#include "engine/instance_reset.h"
#include "utils/host_channel.h"
#include "utils/ip_util.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"

#include <QDebug>
#include <QPointer>

#include <exception>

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

// The probes ask about the service that runs, not about settings its reconnect has yet to carry.
QVariantMap portsArgument()
{
    const ServicePorts::Ports ports = ServicePorts::running();
    return {{QLatin1String(key::httpPort), ports.http}, {QLatin1String(key::socksPort), ports.socks}};
}

} // namespace

ProxyService &ProxyService::instance()
{
    static ProxyService *service = nullptr;
    return engine::resettableInstance(service, [] { return new ProxyService; });
}

ProxyService::ProxyService() : m_lifecycle(new ProxyLifecycle(this))
{
    connect(&m_lifecycle->status(), &engine::ObservableBase::changed, this, &ProxyService::_statusChanged);
    ServicePorts::setSource([lifecycle = QPointer<ProxyLifecycle>(m_lifecycle)] {
        return lifecycle ? lifecycle->servicePorts() : ServicePorts::fromSettings();
    });
}

void ProxyService::setTrayMenuRebuilder(std::function<void()> rebuild) { trayRebuilder() = std::move(rebuild); }

void ProxyService::rebuildTrayMenu()
{
    if (trayRebuilder())
        trayRebuilder()();
}

void ProxyService::_statusChanged()
{
    rebuildTrayMenu();
    const bool running = isRunning();
    if (running == m_wasRunning)
        return;
    m_wasRunning = running;
    Q_EMIT runningChanged(running);
}

bool ProxyService::mayBeRunning() const
{
    const ProxyStatus::Phase p = phase();
    return !m_lifecycle->isIdle() || (p != ProxyStatus::Phase::disconnected && p != ProxyStatus::Phase::failed);
}

QCoro::Task<QVariantMap> ProxyService::startProxy(ServerRecord &server) { return _start(ProxyLifecycle::StartKind::ensure, server); }

// Not coroutines: the record is copied or moved into one that keeps it.
QCoro::Task<QVariantMap> ProxyService::startProxy(const ServerRecord &server) { return _startOwned(server); }

QCoro::Task<QVariantMap> ProxyService::startProxy(ServerRecord &&server) { return _startOwned(std::move(server)); }

QCoro::Task<QVariantMap> ProxyService::_startOwned(ServerRecord server) { co_return co_await _start(ProxyLifecycle::StartKind::ensure, server); }

QCoro::Task<QVariantMap> ProxyService::restartProxy(ServerRecord server) { co_return co_await _start(ProxyLifecycle::StartKind::restart, server); }

QCoro::Task<QVariantMap> ProxyService::_start(ProxyLifecycle::StartKind kind, ServerRecord &server)
{
    const ProxyStartOutcome outcome = co_await m_lifecycle->start(kind);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    for (auto it = outcome.request.cbegin(); it != outcome.request.cend(); ++it)
        server.insert(it.key(), it.value());
    co_return outcome.reply;
}

QCoro::Task<bool> ProxyService::stopProxy() { return m_lifecycle->stop(); }

QCoro::Task<QVariantMap> ProxyService::getProxyStats()
{
    const QVariantMap ports = portsArgument();
    const Reply reply = co_await HostChannel::call(QLatin1String(method::getProxyStats), ports);
    if (reply.failed())
        co_return reply.failure();
    const QVariantMap result = reply.map();
    // The proxy's state follows what the probe found: a service up while believed
    // off is taken as on, the running service's port closed as off.
    if (reply.answeredMap())
        m_lifecycle->observeProbe(ports, result);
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
    const QVariantMap reply = co_await m_lifecycle->reconnect();
    if (!isTrue(reply.value(QStringLiteral("success")))) {
        qCWarning(lcProxy).noquote() << "Reconnect failed:" << reply.value(QStringLiteral("error")).toString();
        // The panel reads the state again: the proxy it showed may be off now.
        NetControllerEventBus::notifyEvent(NetControllerEventProxyOrSignInChanged);
    }
    co_return reply;
}

QCoro::Task<QString> ProxyService::getProxyIP()
{
    const QString url = Setting::getIpUrlSimple.get();
    const QString host = Setting::listenHost.get();
    const int port = ServicePorts::running().socks;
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
    if (!isRunning())
        co_return QString();
    const QString host = Setting::listenHost.get();
    const int port = ServicePorts::running().socks;
    const QString url = Setting::getIpUrlDefault.get();
    const IpInfoResult info = co_await IpUtil::getIpInfo(port, nullptr, url, host);
    co_return formatIpInfo(info, ServerCoreManager::isChineseUser());
}
