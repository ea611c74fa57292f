#pragma once
#include <QString>

namespace share {
// The first IPv4 address (dotted decimal) of an interface that is up and not a
// loopback, with its interface name; empty texts when there is none.
struct HostAddress {
    QString interfaceName;
    QString address;
};
HostAddress firstHostAddress();
} // namespace share
