// The relay dialog's clipboard import: any text gives nothing or the four
// fields, split where the import splits them (no ":" in the user name, no "@"
// in the address, no ":" in the port), and the fields written back as an
// address import as the same fields.
#include "utils/relay_address.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<RelayAddress> relay = RelayAddresses::parse(text);
    if (!relay) {
        if (text.contains(QLatin1Char('@')))
            std::abort();
        return 0;
    }
    if (relay->user.contains(QLatin1Char(':')) || relay->host.contains(QLatin1Char('@')) || relay->port.contains(QLatin1Char('@'))
        || relay->port.contains(QLatin1Char(':')))
        std::abort();
    const QString written = QStringLiteral("socks5://") + relay->user + QLatin1Char(':') + relay->password + QLatin1Char('@')
                            + relay->host + QLatin1Char(':') + relay->port;
    if (RelayAddresses::parse(written) != relay)
        std::abort();
    return 0;
}
