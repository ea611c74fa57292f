#pragma once
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

namespace share {
// The address on which the folder is shared with the local network, with its
// interface and that interface's own subnets (the peers allowed to use it).
struct HostAddress {
    QString interfaceName;
    QString address;
    QList<QPair<QHostAddress, int>> subnets;
};

// RFC 1918 IPv4, IPv6 unique-local (fc00::/7) or link-local (fe80::/10).
bool isPrivateAddress(const QHostAddress &address);
// Loopback, container bridges and virtual links, tunnels: never shared on.
bool isExcludedInterface(const QString &name);
// The interface of the IPv4 (else IPv6) default route, empty when there is none.
QString defaultRouteInterface();

// The interface of the default route when it has a private address, else the
// first interface that is up and has one; IPv4 before IPv6 on either. Empty
// texts when there is none.
HostAddress sharingAddress();
} // namespace share
