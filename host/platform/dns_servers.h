#pragma once
// The DNS servers the machine uses: systemd-resolved's upstream list when it
// has one, else /etc/resolv.conf; the resolver's local stub is no answer.
#include <QStringList>

namespace DnsServers {
QStringList defaultSources();
// The name servers of the first source that lists any, in their order.
QStringList getDnsServers(const QStringList &sources = defaultSources());
} // namespace DnsServers
