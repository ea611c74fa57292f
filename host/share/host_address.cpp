#include "host/share/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace share {

HostAddress firstHostAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    HostAddress found;
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(entry->ifa_addr)->sin_addr, text, sizeof text)) {
            found = {QString::fromLocal8Bit(entry->ifa_name), QString::fromLatin1(text)};
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

} // namespace share
