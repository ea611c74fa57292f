#include "utils/relay_address.h"

namespace RelayAddresses {

std::optional<RelayAddress> parse(const QString &text)
{
    QString rest = text.trimmed();
    const bool named = rest.startsWith(QLatin1String("socks5h://")) || rest.startsWith(QLatin1String("socks5://"));
    if (rest.startsWith(QLatin1String("socks5h://")))
        rest = rest.mid(10);
    else if (rest.startsWith(QLatin1String("socks5://")))
        rest = rest.mid(9);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    // User and password are optional, but a text without them must say what it is.
    if (at < 0 && (!named || rest.isEmpty() || rest.startsWith(QLatin1Char(':'))))
        return std::nullopt;
    const QString credentials = at < 0 ? QString() : rest.left(at);
    const QString address = rest.mid(at + 1);
    RelayAddress relay;
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    relay.user = colon < 0 ? credentials : credentials.left(colon);
    relay.password = colon < 0 ? QString() : credentials.mid(colon + 1);
    const qsizetype portColon = address.lastIndexOf(QLatin1Char(':'));
    relay.host = portColon < 0 ? address : address.left(portColon);
    relay.port = portColon < 0 ? QStringLiteral("1080") : address.mid(portColon + 1);
    return relay;
}

} // namespace RelayAddresses
