#pragma once
// This machine's own network addresses, for sharing the local HTTP proxy on the
// local network. The answers come from the system's interface list; tests replace
// that list with setInterfaceProvider. Nothing here suspends, so the operations
// are synchronous.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct NetworkInterfaceEntry {
    QString name;
    QStringList addresses;  // text forms in the system's order; no loopback nor link-local
};

class NetworkDeviceService {
public:
    // May throw; every operation then gives its fallback.
    using InterfaceProvider = std::function<QList<NetworkInterfaceEntry>()>;
    // An empty provider restores the system's list (QNetworkInterface).
    static void setInterfaceProvider(InterfaceProvider provider);
    static QList<NetworkInterfaceEntry> systemInterfaces();

    // "enableSharing" on and no public IPv4 address: getLocalIpAddress("shareHost"); else "127.0.0.1".
    static QString getCanUseLocalIpAddress();
    // The preferred address when it is a private IPv4 address of the machine, else the
    // last private IPv4 address listed, else "127.0.0.1".
    static QString getLocalIpAddress(const QString &preferred);
    static bool isInRange16To31(const QString &secondNumber);
    // Every address, best first (private, wired, wireless; virtual and IPv6 last).
    static QStringList getAllLocalIpAddresses();
    // True when an interface holds an IPv4 address outside 10., 172., 192.168., 169.254., 100.
    static bool isPublicIpAddress();

    // The two address tests and the ranking score, public for tests.
    static bool _isPrivateForSharing(const QString &ip);
    static bool _isNotPublic(const QString &ip);
    static int _score(const QString &interfaceName, const QString &ip);
};
