#include "utils/server_tables.h"
#include "utils/log_categories.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ServerTables {

qint64 nonNegativeMod(qint64 a, qint64 b)
{
    if (b == 0 || b == -1)
        return 0;
    // Worked without |b|, which the smallest number lacks.
    qint64 r = a % b;
    if (r < 0)
        r = b < 0 ? r - b : r + b;
    return r;
}

namespace {

const QChar kRowSep = QLatin1Char(';');
const QChar kFieldSep = QLatin1Char(',');
const QChar kAltSep = QLatin1Char('#');
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// The non-empty parts of an alternatives text; empty when the text is to be used as written.
QStringList alternatives(const QString &text)
{
    if (!text.contains(kAltSep))
        return {};
    return text.split(kAltSep, Qt::SkipEmptyParts);
}

QString pickAt(const QString &text, qint64 k)
{
    const QStringList parts = alternatives(text);
    if (parts.isEmpty())
        return text;
    return k < parts.size() ? parts.at(int(k)) : parts.first();
}

qint64 integerOr(const QString &text, qint64 fallback)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? v : fallback;
}

} // namespace

void applyRelayChoice(ServerRecord &record, const RelayTexts &relay, qint64 u, bool rotating)
{
    auto *random = QRandomGenerator::global();
    qint64 k = 0;
    bool hostChosen = false;
    QString host = relay.host;
    const QStringList hosts = alternatives(relay.host);
    if (!hosts.isEmpty()) {
        k = u < 1 ? 0 : nonNegativeMod(u, hosts.size());
        host = hosts.at(int(k));
        hostChosen = true;
    }

    QString user = relay.user;
    const QStringList users = alternatives(relay.user);
    if (!users.isEmpty()) {
        if (!hostChosen) {
            k = u < 1 ? 0 : nonNegativeMod(u, users.size());
            user = users.at(int(k));
        } else {
            user = k < users.size() ? users.at(int(k)) : users.first();
        }
    }

    const QString index = pickAt(relay.index, k);
    const qint64 base = integerOr(pickAt(relay.port, k), 80);
    const qint64 count = integerOr(pickAt(relay.portCount, k), 1);

    qint64 port = base;
    if (count > 1 && u > 0) {
        const qint64 offset = rotating ? random->bounded(count) : nonNegativeMod(u, count);
        // A table's numbers are outside input: a sum past the largest number keeps the base.
        port = base < 0 || offset <= kMax - base ? base + offset : base;
        record.insert(QStringLiteral("namecn"),
                      record.value(QStringLiteral("namecn")).toString() + QLatin1Char('_') + QString::number(offset + 1));
    }

    if (user.contains(QLatin1String("%s"))) {
        user.replace(QLatin1String("%s"), QString::number(u));
        if (rotating)
            user += QString::number(random->bounded(10000));
    }
    if (user.contains(QLatin1String("%d"))) {
        // 0..count; the largest count stops one short, as no larger number exists.
        const qint64 span = count < kMax ? count + 1 : count;
        const qint64 value = rotating ? (count >= 0 ? random->bounded(span) : 0) : nonNegativeMod(u, span);
        user.replace(QLatin1String("%d"), QString::number(value));
    }

    record.insert(QStringLiteral("relayHost"), host);
    record.insert(QStringLiteral("relayIndex"), index);
    record.insert(QStringLiteral("relayPort"), QString::number(port));
    record.insert(QStringLiteral("relayUser"), user);
}

ServerList parseStandard(const QString &table, bool chinese)
{
    ServerList list;
    const QStringList rows = table.split(kRowSep);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString &row = rows.at(i);
        const QStringList f = row.split(kFieldSep);
        // A row that cannot be read fails the whole table: a lookup that skipped it
        // would connect through another server than the one chosen.
        if (f.size() < 12 || f.at(1).size() < 2)
            throw std::range_error(QStringLiteral("Standard server row %1 of %2 is malformed "
                                                  "(%3 fields, at least 12 with a host label of two characters or more): %4")
                                       .arg(i + 1)
                                       .arg(rows.size())
                                       .arg(f.size())
                                       .arg(row.left(120))
                                       .toStdString());
        ServerRecord r;
        r.insert(QStringLiteral("relayIndex"), 0);
        r.insert(QStringLiteral("id"), f.at(0));
        r.insert(QStringLiteral("suf"), f.at(1));
        r.insert(QStringLiteral("num"), f.at(2));
        r.insert(QStringLiteral("nameen"), f.at(3));
        r.insert(QStringLiteral("namecn"), chinese ? f.at(4) : f.at(3));
        r.insert(QStringLiteral("notcp"), f.at(6));
        r.insert(QStringLiteral("flag"), f.at(7));
        r.insert(QStringLiteral("type"), f.at(8));
        r.insert(QStringLiteral("kcptun"), f.at(9));
        r.insert(QStringLiteral("shake"), f.at(10));
        r.insert(QStringLiteral("port"), f.at(11));
        r.insert(QStringLiteral("flagImg"), f.at(1).left(2));
        list.append(r);
    }
    return list;
}

ServerList parseResidential(const QString &table, const QString &key, bool chinese, qint64 u, bool rotating)
{
    ServerList list;
    for (const QString &row : table.split(kRowSep)) {
        const QStringList f = row.split(kFieldSep);
        if (f.size() < 13) {
            qCWarning(lcServers).noquote() << "Skipped a malformed residential row of" << key + QStringLiteral(":") << row;
            continue;
        }
        ServerRecord r;
        r.insert(QStringLiteral("id"), f.at(0));
        r.insert(QStringLiteral("suf"), f.at(1));
        r.insert(QStringLiteral("num"), f.at(2));
        r.insert(QStringLiteral("nameen"), f.at(3));
        const qint64 sort = integerOr(f.at(12), 0);
        r.insert(QStringLiteral("sort"), int(sort));
        if (sort == 1)
            r.insert(QStringLiteral("namecn"), chinese ? f.at(4) : f.at(3));
        else
            r.insert(QStringLiteral("namecn"), f.at(3) == f.at(4) ? f.at(3) : f.at(3) + QStringLiteral(" - ") + f.at(4));
        r.insert(QStringLiteral("notcp"), 1);
        r.insert(QStringLiteral("flag"), f.at(11));
        r.insert(QStringLiteral("type"), 4);
        r.insert(QStringLiteral("kcptun"), 0);
        r.insert(QStringLiteral("shake"), 0);
        r.insert(QStringLiteral("port"), 443);
        r.insert(QStringLiteral("flagImg"), f.at(11));
        applyRelayChoice(r, RelayTexts{f.at(6), f.at(9), f.at(5), f.at(7), f.at(8)}, u, rotating);
        r.insert(QStringLiteral("relayPass"), f.at(10));
        list.append(r);
    }
    std::stable_sort(list.begin(), list.end(), [](const ServerRecord &a, const ServerRecord &b) {
        return a.value(QStringLiteral("sort")).toLongLong() < b.value(QStringLiteral("sort")).toLongLong();
    });
    return list;
}

} // namespace ServerTables
