// Server tables as the remote configuration stores them, read as standard and
// as residential tables with a user number the input chooses: a standard table
// fails only when one of its rows is malformed, and otherwise keeps every row; every record has
// its kind's fields, a standard record written back as a row reads back the
// same, residential records come in "sort" order with a whole-number relay
// port, and without rotation the same table always gives the same records.
#include "fuzz_support.h"
#include "utils/server_tables.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const QStringList kStandardKeys = {"relayIndex", "id", "suf", "num", "nameen", "namecn", "notcp",
                                   "flag", "type", "kcptun", "shake", "port", "flagImg"};
const QStringList kResidentialKeys = {"id", "suf", "num", "nameen", "sort", "namecn", "notcp", "flag", "type",
                                      "kcptun", "shake", "port", "flagImg", "relayHost", "relayIndex",
                                      "relayPort", "relayUser", "relayPass"};

QString text(const ServerRecord &r, const char *key) { return r.value(QLatin1String(key)).toString(); }

void checkStandard(const QString &table, bool chinese)
{
    ServerList list;
    try {
        list = ServerTables::parseStandard(table, chinese);
    } catch (const std::range_error &) {
        // Only a table with a row of fewer than 12 fields, or a label shorter than two, fails.
        bool malformed = false;
        for (const QString &row : table.split(QLatin1Char(';'))) {
            const QStringList f = row.split(QLatin1Char(','));
            malformed = malformed || f.size() < 12 || f.at(1).size() < 2;
        }
        check(malformed);
        return;
    }
    check(list.size() == table.count(QLatin1Char(';')) + 1);
    QStringList rows;
    for (const ServerRecord &r : list) {
        check(r.size() == kStandardKeys.size());
        for (const QString &key : kStandardKeys)
            check(r.contains(key));
        check(text(r, "suf").size() >= 2 && text(r, "flagImg") == text(r, "suf").left(2));
        if (!chinese)
            check(text(r, "namecn") == text(r, "nameen"));
        rows.append(QStringList{text(r, "id"), text(r, "suf"), text(r, "num"), text(r, "nameen"), text(r, "namecn"), QStringLiteral("0"),
                                text(r, "notcp"), text(r, "flag"), text(r, "type"), text(r, "kcptun"), text(r, "shake"), text(r, "port")}
                        .join(QLatin1Char(',')));
    }
    // Field 5 is not kept; the Chinese reading keeps "namecn" as the row gives it.
    check(ServerTables::parseStandard(rows.join(QLatin1Char(';')), true) == list);
}

void checkResidential(const QString &table, bool chinese, qint64 u, bool rotating)
{
    const ServerList list = ServerTables::parseResidential(table, QStringLiteral("fuzz"), chinese, u, rotating);
    check(list.size() <= table.count(QLatin1Char(';')) + 1);
    qint64 lastSort = std::numeric_limits<qint64>::min();
    for (const ServerRecord &r : list) {
        check(r.size() == kResidentialKeys.size());
        for (const QString &key : kResidentialKeys)
            check(r.contains(key));
        const qint64 sort = r.value(QStringLiteral("sort")).toLongLong();
        check(sort >= lastSort);
        lastSort = sort;
        bool ok = false;
        text(r, "relayPort").toLongLong(&ok);
        check(ok);
    }
    if (!rotating)
        check(ServerTables::parseResidential(table, QStringLiteral("fuzz"), chinese, u, rotating) == list);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A flag byte and the user number lead; the rest is the table.
    if (size < 9)
        return 0;
    const uint8_t flags = data[0];
    qint64 u = 0;
    std::memcpy(&u, data + 1, sizeof u);
    const QString table = QString::fromUtf8(reinterpret_cast<const char *>(data + 9), qsizetype(size - 9));
    const bool chinese = flags & 1;
    if (flags & 2)
        checkResidential(table, chinese, u, flags & 4);
    else
        checkStandard(table, chinese);
    return 0;
}
