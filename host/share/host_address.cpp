#include "host/share/host_address.h"

#include <QFile>
#include <QNetworkInterface>
#include <QStringList>

namespace share {

bool isPrivateAddress(const QHostAddress &address)
{
    for (const auto &[network, prefix] : {QHostAddress::parseSubnet("10.0.0.0/8"), QHostAddress::parseSubnet("172.16.0.0/12"),
                                          QHostAddress::parseSubnet("192.168.0.0/16"), QHostAddress::parseSubnet("fc00::/7"),
                                          QHostAddress::parseSubnet("fe80::/10")}) {
        if (address.isInSubnet(network, prefix))
            return true;
    }
    return false;
}

bool isExcludedInterface(const QString &name)
{
    static const QStringList prefixes{"lo", "docker", "br-", "virbr", "veth", "tun", "wg", "tap"};
    for (const QString &prefix : prefixes) {
        if (name.startsWith(prefix))
            return true;
    }
    return false;
}

QString defaultRouteInterface()
{
    // /proc/net/route: Iface Destination Gateway Flags ... Mask, in hex; the default has destination and mask 0.
    QFile v4(QStringLiteral("/proc/net/route"));
    if (v4.open(QIODevice::ReadOnly)) {
        v4.readLine();
        while (!v4.atEnd()) {
            const QList<QByteArray> fields = v4.readLine().simplified().split(' ');
            if (fields.size() >= 8 && fields[1] == "00000000" && fields[7] == "00000000" && (fields[3].toUInt(nullptr, 16) & 1))
                return QString::fromLocal8Bit(fields[0]);
        }
    }
    // /proc/net/ipv6_route: destination, prefix length, ..., flags, device last.
    QFile v6(QStringLiteral("/proc/net/ipv6_route"));
    if (v6.open(QIODevice::ReadOnly)) {
        while (!v6.atEnd()) {
            const QList<QByteArray> fields = v6.readLine().simplified().split(' ');
            if (fields.size() >= 10 && fields[0] == QByteArray(32, '0') && fields[1] == "00" && fields[9] != "lo")
                return QString::fromLocal8Bit(fields[9]);
        }
    }
    return {};
}

namespace {

HostAddress addressOf(const QNetworkInterface &interface)
{
    const bool usable = interface.isValid() && (interface.flags() & QNetworkInterface::IsUp) && (interface.flags() & QNetworkInterface::IsRunning)
                        && !(interface.flags() & QNetworkInterface::IsLoopBack) && !isExcludedInterface(interface.name());
    if (!usable)
        return {};
    HostAddress found{interface.name(), {}, {}};
    QHostAddress best;
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        // A public IPv4 address means the interface faces the internet. (A global
        // IPv6 address beside a private IPv4 one is usual on a home LAN.)
        if (ip.protocol() == QAbstractSocket::IPv4Protocol && !isPrivateAddress(ip) && !ip.isLoopback())
            return {};
        if (!isPrivateAddress(ip))
            continue;
        QHostAddress plain = ip;
        plain.setScopeId({});
        found.subnets.append({plain, entry.prefixLength()});
        const bool better = best.isNull() || (best.protocol() != QAbstractSocket::IPv4Protocol && ip.protocol() == QAbstractSocket::IPv4Protocol)
                            || (best.isLinkLocal() && !ip.isLinkLocal() && ip.protocol() == best.protocol());
        if (better)
            best = ip;
    }
    if (best.isNull())
        return {};
    found.address = best.toString();
    return found;
}

} // namespace

HostAddress sharingAddress()
{
    const QString routed = defaultRouteInterface();
    if (!routed.isEmpty()) {
        HostAddress found = addressOf(QNetworkInterface::interfaceFromName(routed));
        if (!found.address.isEmpty())
            return found;
    }
    // An interface with only a link-local address (the far end of a virtual pair, say) serves only when no other has one.
    HostAddress linkLocal;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        HostAddress found = addressOf(interface);
        if (found.address.isEmpty())
            continue;
        if (!QHostAddress(found.address).isLinkLocal())
            return found;
        if (linkLocal.address.isEmpty())
            linkLocal = found;
    }
    return linkLocal;
}

} // namespace share
