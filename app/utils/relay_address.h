#pragma once
// A relay's SOCKS5 address as a user copies it: "socks5://user:pass@host:port".
#include <QString>

#include <optional>

struct RelayAddress {
    QString host, port, user, password;
    bool operator==(const RelayAddress &) const = default;
};

namespace RelayAddresses {

// A leading "socks5h://" or "socks5://" is dropped; the credentials end at the
// last "@" and split at their first ":", the address splits at its last ":"
// (port "1080" without one). Without an "@" there are no credentials, and the
// text needs its "socks5://" and a host; nothing is decoded.
std::optional<RelayAddress> parse(const QString &text);

} // namespace RelayAddresses
