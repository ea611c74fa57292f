#include "utils/networkdevices.h"

#include "utils/settings.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <algorithm>

namespace {

NetworkDeviceService::InterfaceProvider &provider()
{
    static NetworkDeviceService::InterfaceProvider p;
    return p;
}

QList<NetworkInterfaceEntry> listInterfaces()
{
    return provider() ? provider()() : NetworkDeviceService::systemInterfaces();
}

bool isIpv4Text(const QString &ip) { return !ip.contains(QLatin1Char(':')); }

// The interfaces with their IPv4 addresses only; interfaces without one are dropped.
QList<NetworkInterfaceEntry> ipv4Interfaces()
{
    QList<NetworkInterfaceEntry> out;
    for (const NetworkInterfaceEntry &entry : listInterfaces()) {
        NetworkInterfaceEntry v4{entry.name, {}};
        for (const QString &ip : entry.addresses)
            if (isIpv4Text(ip))
                v4.addresses.append(ip);
        if (!v4.addresses.isEmpty())
            out.append(v4);
    }
    return out;
}

bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char *n) { return text.contains(QLatin1String(n)); });
}

} // namespace

void NetworkDeviceService::setInterfaceProvider(InterfaceProvider p)
{
    provider() = std::move(p);
}

QList<NetworkInterfaceEntry> NetworkDeviceService::systemInterfaces()
{
    QList<NetworkInterfaceEntry> out;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        NetworkInterfaceEntry entry{iface.name(), {}};
        for (const QNetworkAddressEntry &address : iface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal())
                continue;
            QHostAddress plain = ip;
            plain.setScopeId(QString());
            entry.addresses.append(plain.toString());
        }
        if (!entry.addresses.isEmpty())
            out.append(entry);
    }
    return out;
}

bool NetworkDeviceService::isInRange16To31(const QString &secondNumber)
{
    bool ok = false;
    const int n = secondNumber.toInt(&ok);
    return ok && n >= 16 && n <= 31;
}

bool NetworkDeviceService::_isPrivateForSharing(const QString &ip)
{
    if (!isIpv4Text(ip))
        return false;
    if (ip.startsWith(QLatin1String("10.")) || ip.startsWith(QLatin1String("192.168.")))
        return true;
    if (ip.startsWith(QLatin1String("172."))) {
        const QStringList parts = ip.split(QLatin1Char('.'));
        return parts.size() > 1 && isInRange16To31(parts[1]);
    }
    return false;
}

bool NetworkDeviceService::_isNotPublic(const QString &ip)
{
    for (const char *prefix : {"10.", "172.", "192.168.", "169.254.", "100."})
        if (ip.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

int NetworkDeviceService::_score(const QString &interfaceName, const QString &ip)
{
    if (!isIpv4Text(ip))
        return -100;
    int score = _isPrivateForSharing(ip) ? 50 : 0;
    const QString name = interfaceName.toLower();
    if (containsAny(name, {"eth", "ethernet", "en0"}))
        score += 30;
    if (containsAny(name, {"wlan", "wifi", "wi-fi", "wireless", "en1"}))
        score += 20;
    if (containsAny(name, {"virtual", "vethernet", "vmware", "vbox", "utun", "docker", "vpn"}))
        score -= 30;
    return score;
}

QString NetworkDeviceService::getLocalIpAddress(const QString &preferred)
{
    try {
        QString remembered;
        for (const NetworkInterfaceEntry &entry : ipv4Interfaces()) {
            for (const QString &ip : entry.addresses) {
                if (!_isPrivateForSharing(ip))
                    continue;
                if (ip == preferred)
                    return ip;
                remembered = ip;
            }
        }
        return remembered.isEmpty() ? QStringLiteral("127.0.0.1") : remembered;
    } catch (...) {
        return QStringLiteral("127.0.0.1");
    }
}

QStringList NetworkDeviceService::getAllLocalIpAddresses()
{
    try {
        QList<QPair<int, QString>> scored;
        for (const NetworkInterfaceEntry &entry : listInterfaces())
            for (const QString &ip : entry.addresses)
                if (ip != QLatin1String("127.0.0.1"))
                    scored.append({_score(entry.name, ip), ip});
        std::stable_sort(scored.begin(), scored.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList out;
        for (const auto &s : scored)
            out.append(s.second);
        return out;
    } catch (...) {
        return {QStringLiteral("127.0.0.1")};
    }
}

bool NetworkDeviceService::isPublicIpAddress()
{
    try {
        for (const NetworkInterfaceEntry &entry : ipv4Interfaces())
            for (const QString &ip : entry.addresses)
                if (!_isNotPublic(ip))
                    return true;
        return false;
    } catch (...) {
        return false;
    }
}

QString NetworkDeviceService::getCanUseLocalIpAddress()
{
    if (Setting::enableSharing.get() && !isPublicIpAddress())
        return getLocalIpAddress(Setting::shareHost.get());
    return QStringLiteral("127.0.0.1");
}
