#include "screens/network_acceleration/subpages/accelerator_settings_model.h"

#include "services/auth_service.h"
#include "services/background_service.h"
#include "services/proxy_service.h"
#include "utils/appsetting.h"
#include "utils/networkdevices.h"
#include "utils/port_number.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"
#include "utils/supabase_transport.h"
#include "utils/trusted_network_access_manager.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>

namespace AcceleratorSettings {

namespace {

// The current value when the list holds it, else the list's first key; none for an empty list.
std::optional<QString> pick(const OrderedTextMap &hosts, const QString &current)
{
    for (const auto &entry : hosts)
        if (entry.first == current)
            return current;
    if (hosts.isEmpty())
        return std::nullopt;
    return hosts.first().first;
}

bool isHexGroup(QStringView group)
{
    if (group.isEmpty() || group.size() > 4)
        return false;
    for (QChar c : group) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// Counts the ":"-separated groups of one side of an IPv6 literal; -1 when a group is malformed.
int ipv6Groups(QStringView side)
{
    if (side.isEmpty())
        return 0;
    int count = 0;
    for (QStringView group : side.split(QLatin1Char(':'))) {
        if (!isHexGroup(group))
            return -1;
        ++count;
    }
    return count;
}

bool isValidIPv6(const QString &text)
{
    const qsizetype gap = text.indexOf(QStringLiteral("::"));
    if (gap < 0)
        return ipv6Groups(text) == 8;
    if (text.indexOf(QStringLiteral("::"), gap + 1) >= 0)
        return false;
    const int left = ipv6Groups(QStringView(text).left(gap));
    const int right = ipv6Groups(QStringView(text).mid(gap + 2));
    return left >= 0 && right >= 0 && left + right <= 7;
}

} // namespace

std::optional<qint64> parsePort(const QString &text, qint64 fallback) { return PortNumber::parseOrDefault(text, fallback); }

bool isValidPort(qint64 port) { return port >= 1024 && port <= 65535; }

bool isValidIPAddress(const QString &text)
{
    static const QRegularExpression ipv4(QStringLiteral(
        "^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$"));
    return ipv4.match(text).hasMatch() || isValidIPv6(text);
}

QString maskedHost(const QString &urlOrDomain)
{
    QString host = urlOrDomain;
    if (host.startsWith(QStringLiteral("http://")))
        host = host.mid(7);
    else if (host.startsWith(QStringLiteral("https://")))
        host = host.mid(8);
    QString suffix;
    const qsizetype slash = host.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        suffix = host.mid(slash);
        host = host.left(slash);
    }
    const qsizetype lastDot = host.lastIndexOf(QLatin1Char('.'));
    if (lastDot >= 3)
        host = host.left(3) + QString(lastDot - 3, QLatin1Char('*')) + host.mid(lastDot);
    return host + suffix;
}

bool isPngImage(const QByteArray &bytes) { return BackgroundService::_isPngImage(bytes); }

QString agentApiAddressLine(qint64 port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/api/proxy/start|stop");
}

QString agentApiCommand(qint64 port, bool start)
{
    return QStringLiteral("curl http://127.0.0.1:") + QString::number(port)
        + (start ? QStringLiteral("/api/proxy/start") : QStringLiteral("/api/proxy/stop"));
}

AcceleratorSettingsModel loadStored()
{
    AcceleratorSettingsModel m;
    m.httpPort = QString::number(Setting::httpPort.get());
    m.socksPort = QString::number(Setting::socksPort.get());
    m.validPort = Setting::validPort.get();

    m.hasPublicIp = NetworkDeviceService::isPublicIpAddress();
    if (m.hasPublicIp) {
        // Sharing a machine on a public address would open the proxy to the internet.
        Setting::enableSharing.set(false);
        m.enableSharing = false;
        m.requireAuth = false;
    } else {
        m.enableSharing = Setting::enableSharing.get();
        m.requireAuth = Setting::requireAuth.get();
    }

    m.sharePort = QString::number(Setting::sharePort.get());
    m.shareUser = Setting::shareUser.get();
    // One written in the clear by an older version is enciphered at the next save.
    m.sharePass = Setting::sharePass.get();
    m.usePac = Setting::usePac.get();
    m.canBackRunning = Setting::canBackRunning.get();
    m.enableIpv6 = Setting::enableIpv6.get();
    m.dnsRemoteFirst = Setting::dnsRemoteFirst.get();
    m.tunProxyTwoProcess = Setting::tunProxyTwoProcess.get() == 1;
    m.tunDnsProxyDetour = Setting::tunDnsProxyDetour.get() == 1;
    m.useTunCache = Setting::useTunCache.get();
    m.dnsProxyServer = Setting::tunDnsProxyServer.get();
    m.dnsLocalServer = Setting::tunDnsLocalServer.get();
    m.dnsProxyType = Setting::tunDnsProxyType.get();
    m.dnsLocalType = Setting::tunDnsLocalType.get();
    m.tunDnsFakeIp = Setting::tunDnsFakeIp.get();
    m.showChromeProxy = Setting::showChromeProxy.get();
    m.showChromeDirect = Setting::showChromeDirect.get();
    m.showChromeWebProxy = Setting::showChromeWebProxy.get();
    m.enableProxyLang = Setting::enableProxyLang.get();
    m.enableProxyApi = Setting::enableProxyApi.get();
    if (m.dnsProxyServer.trimmed().isEmpty())
        m.dnsProxyServer = Setting::tunDnsProxyServer.defaultValue();

    m.localAddresses = NetworkDeviceService::getAllLocalIpAddresses();
    if (m.localAddresses.isEmpty())
        m.localAddresses = QStringList{QStringLiteral("127.0.0.1")};
    // The stored choice stands while it is still an address of this machine; only a
    // vanished one is replaced.
    const QString stored = Setting::shareHost.get();
    const QString usable = NetworkDeviceService::getCanUseLocalIpAddress();
    if (!stored.isEmpty() && m.localAddresses.contains(stored))
        m.shareHost = stored;
    else
        m.shareHost = m.localAddresses.contains(usable) ? usable : m.localAddresses.first();

    return m;
}

QCoro::Task<AcceleratorSettingsHosts> loadHosts()
{
    AcceleratorSettingsHosts h;
    h.authApiHosts = co_await ServerCoreManager::getAuthAPIHostList();
    h.serverHosts = co_await ServerCoreManager::getServerHostList();
    h.selectedAuthApiHost = pick(h.authApiHosts, AuthService::authBaseUrl());
    h.selectedServerHost = pick(h.serverHosts, co_await ServerCoreManager::getServerMainDomain());
    co_return h;
}

void applyHosts(AcceleratorSettingsModel &model, const AcceleratorSettingsHosts &hosts)
{
    model.authApiHosts = hosts.authApiHosts;
    model.selectedAuthApiHost = hosts.selectedAuthApiHost;
    model.serverHosts = hosts.serverHosts;
    model.selectedServerHost = hosts.selectedServerHost;
}

QCoro::Task<AcceleratorSettingsModel> load()
{
    AcceleratorSettingsModel m = loadStored();
    applyHosts(m, co_await loadHosts());
    m.systemDns = co_await ProxyService::instance().getSystemDNS();
    co_return m;
}

QString validate(const AcceleratorSettingsModel &m)
{
    // A text of digits that is no port is out of range; it never stands for the default.
    const qint64 http = parsePort(m.httpPort, Setting::httpPort.defaultValue()).value_or(-1);
    const qint64 socks = parsePort(m.socksPort, Setting::socksPort.defaultValue()).value_or(-1);
    const qint64 share = parsePort(m.sharePort, Setting::sharePort.defaultValue()).value_or(-1);
    const QString p = QStringLiteral("network_acceleration.accelerator_settings.error.");
    if (!isValidPort(http))
        return p + QStringLiteral("http_port_range");
    if (!isValidPort(socks))
        return p + QStringLiteral("socks_port_range");
    if (m.enableSharing && !isValidPort(share))
        return p + QStringLiteral("share_port_range");
    if (http == socks)
        return p + QStringLiteral("http_socks_same");
    if (m.enableSharing && http == share)
        return p + QStringLiteral("http_share_same");
    if (m.enableSharing && socks == share)
        return p + QStringLiteral("socks_share_same");
    if (m.enableSharing && m.requireAuth && m.shareUser.trimmed().size() < 3)
        return p + QStringLiteral("username_length");
    if (m.enableSharing && m.requireAuth && m.sharePass.trimmed().size() < 3)
        return p + QStringLiteral("password_length");
    const QString proxyDns = m.dnsProxyServer.trimmed();
    if (!proxyDns.isEmpty() && !isValidIPAddress(proxyDns))
        return QStringLiteral("network_acceleration_fix.accelerator_settings.error.invalid_dns_proxy");
    const QString localDns = m.dnsLocalServer.trimmed();
    if (!localDns.isEmpty() && !isValidIPAddress(localDns))
        return QStringLiteral("network_acceleration_fix.accelerator_settings_fix.error.invalid_dns_local");
    return {};
}

QCoro::Task<bool> save(AcceleratorSettingsModel m)
{
    // One write of the store for the whole Save, in the Save's order.
    AppSetting::Batch batch;
    if (m.shareHost)
        Setting::shareHost.stage(batch, *m.shareHost);
    Setting::httpPort.stage(batch, parsePort(m.httpPort, Setting::httpPort.defaultValue()).value_or(Setting::httpPort.defaultValue()));
    Setting::socksPort.stage(batch, parsePort(m.socksPort, Setting::socksPort.defaultValue()).value_or(Setting::socksPort.defaultValue()));
    Setting::enableSharing.stage(batch, m.enableSharing);
    // Not checked while sharing is off: a number is kept as typed, and digits that
    // make no number leave the stored port as it was.
    if (const std::optional<qint64> share = parsePort(m.sharePort, Setting::sharePort.defaultValue()))
        Setting::sharePort.stage(batch, *share);
    Setting::requireAuth.stage(batch, m.requireAuth);
    Setting::shareUser.stage(batch, m.shareUser.trimmed());
    Setting::sharePass.stage(batch, m.sharePass.trimmed());
    Setting::usePac.stage(batch, m.usePac);
    const QString proxyDns = m.dnsProxyServer.trimmed();
    Setting::tunDnsProxyServer.stage(batch, proxyDns.isEmpty() ? Setting::tunDnsProxyServer.defaultValue() : proxyDns);
    Setting::tunDnsLocalServer.stage(batch, m.dnsLocalServer.trimmed());
    if (m.selectedAuthApiHost)
        Setting::authApiBaseUrlMain.stage(batch, *m.selectedAuthApiHost);
    if (!batch.commit())
        co_return false;
    // Chosen at once when picked, so this stores nothing new in the usual case.
    if (m.selectedServerHost)
        co_await ServerCoreManager::setServerMainDomain(*m.selectedServerHost);
    co_return true;
}

QCoro::Task<bool> writeDefaults()
{
    AppSetting::Batch batch;
    using namespace Setting;
    stageDefaults(batch, httpPort, socksPort, enableSharing, requireAuth, sharePort, shareUser, sharePass, usePac,
                  canBackRunning, tunProxyTwoProcess, tunDnsProxyDetour, tunDnsProxyServer, tunDnsLocalServer,
                  tunDnsProxyType, tunDnsLocalType, enableIpv6, useTunCache, tunDnsFakeIp, dnsRemoteFirst,
                  showChromeProxy, showChromeDirect, showChromeWebProxy, enableProxyLang, enableProxyApi);
    co_return batch.commit();
}

QCoro::Task<ServerProbeResult> probeServerHost(QString domain)
{
    TrustedNetworkAccessManager client;
    HttpFetchRequest request;
    request.url = QUrl(BackgroundService::serverDomainProbeUrl(domain));
    request.headers.append({QByteArray("Accept"), QByteArray("image/png")});
    request.connectTimeoutMs = kServerProbeTimeoutMs;
    request.receiveTimeoutMs = 0;
    // Only the signature is read: the reply ends at it, whatever its size.
    request.maxBodyBytes = BackgroundService::kPngSignatureBytes;
    request.prefixOnly = true;
    const HttpFetchResult reply = co_await SupabaseTransport::fetchWithin(&client, request, kServerProbeTimeoutMs);
    ServerProbeResult result;
    if (!reply.error.isEmpty() || reply.status == 0) {
        result.outcome = ServerProbeOutcome::failed;
        result.error = reply.error.isEmpty() ? QStringLiteral("No reply") : reply.error;
    } else if (reply.status == 200 && reply.contentType.contains("image/png") && isPngImage(reply.body)) {
        result.outcome = ServerProbeOutcome::valid;
    } else {
        result.outcome = ServerProbeOutcome::wrongReply;
    }
    co_return result;
}

} // namespace AcceleratorSettings
