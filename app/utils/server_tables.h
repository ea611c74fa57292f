#pragma once
// The server tables as the preferences (and the remote configuration) hold them:
// rows separated by ";", fields by ",", alternatives inside a field by "#",
// turned into ServerRecord lists. Pure: the caller reads the table, the
// language and the user number.
#include "utils/server_record.h"

#include <QString>

namespace ServerTables {

// The remainder of a by b in 0..|b|-1, for any two numbers; 0 when b is 0.
qint64 nonNegativeMod(qint64 a, qint64 b);

// Relay choice over the "#"-separated alternatives, with user number u. Sets
// "relayHost", "relayUser", "relayIndex", "relayPort" (text) and may append
// "_<n>" to "namecn". Also used for the stored dynamic residential entries.
struct RelayTexts {
    QString host, user, index, port, portCount;
};
void applyRelayChoice(ServerRecord &record, const RelayTexts &relay, qint64 u, bool rotating);

// Standard rows of at least 12 fields with a "suf" of two characters or more.
// Any other row (an empty table is one empty row) raises std::range_error: no
// partial list.
ServerList parseStandard(const QString &table, bool chinese);
// Residential rows of at least 13 fields, ordered by "sort" (stable); other rows
// are skipped with a printed line naming `key`.
ServerList parseResidential(const QString &table, const QString &key, bool chinese, qint64 u, bool rotating);

} // namespace ServerTables
