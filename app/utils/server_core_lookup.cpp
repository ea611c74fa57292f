// Server lookup, host names, server domains and the user number.
#include "utils/server_core_manage.h"
#include "utils/server_core_account.h"

#include "engine/stable_hash.h"
#include "engine/translations.h"
#include "utils/log_categories.h"
#include "utils/server_tables.h"
#include "utils/settings.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDebug>
#include <QRandomGenerator>

#include <limits>
#include <stdexcept>

namespace {

enum class ListKind { Standard, Ipv6Only, Mobile, StaticResidential, DynamicResidential, Relay };

ListKind kindOf(const QString &id)
{
    bool ok = false;
    qint64 n = id.toLongLong(&ok);
    if (!ok)
        n = 0;
    if (n >= 1000001)
        return ListKind::Relay;
    if (n >= 100001)
        return ListKind::DynamicResidential;
    if (n >= 20001)
        return ListKind::StaticResidential;
    if (n >= 15001)
        return ListKind::Mobile;
    if (n >= 10001)
        return ListKind::Ipv6Only;
    return ListKind::Standard;
}

QCoro::Task<ServerList> listOf(ListKind kind)
{
    switch (kind) {
    case ListKind::Relay: co_return co_await ServerCoreManager::getSorvikServers();
    case ListKind::DynamicResidential: co_return co_await ServerCoreManager::getDynamicResidentialServers();
    case ListKind::StaticResidential: co_return co_await ServerCoreManager::getStaticResidentialServers();
    case ListKind::Mobile: co_return co_await ServerCoreManager::getMobileServers();
    case ListKind::Ipv6Only: co_return co_await ServerCoreManager::getOnlyIPV6Servers();
    case ListKind::Standard: break;
    }
    co_return co_await ServerCoreManager::getAllServersList();
}

OrderedTextMap hostList(const QString &text, const QString &labelKey)
{
    const QString label = engine::tr(labelKey);
    OrderedTextMap out;
    const QStringList entries = text.split(QLatin1Char(';'));
    for (int i = 0; i < entries.size(); ++i) {
        const QString entry = entries.at(i).trimmed();
        if (entry.isEmpty())
            continue;
        const QString value = label + QLatin1Char(' ') + QString::number(i + 1);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto &p) { return p.first == entry; });
        if (it != out.end())
            it->second = value;
        else
            out.append({entry, value});
    }
    return out;
}

} // namespace

qint64 ServerCoreManager::stableUserHash(const QString &userId)
{
    const qint64 v = qint64(engine::fnv1a64(userId.toUtf8()));
    if (v == std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::max();
    return v < 0 ? -v : v;
}

QCoro::Task<qint64> ServerCoreManager::getUserIntId()
{
    bool ready = CoreAccount::isInitialized();
    const QDeadlineTimer deadline = ready ? QDeadlineTimer() : CoreAccount::setUpDeadline();
    while (!ready && !deadline.hasExpired()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        ready = CoreAccount::isInitialized();
    }
    if (ready && CoreAccount::isAuthenticated()) {
        const QString userId = CoreAccount::currentUserId();
        if (!userId.isEmpty())
            co_return stableUserHash(userId);
    }
    if (Setting::userInitTime.exists())
        co_return Setting::userInitTime.get();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Setting::userInitTime.set(now);
    co_return now;
}

QCoro::Task<QString> ServerCoreManager::getInitServerMainDomain()
{
    const QStringList domains = Setting::serverDomains.get().split(QLatin1Char(';'));
    const qint64 u = co_await getUserIntId();
    co_return domains.at(int(ServerTables::nonNegativeMod(u, domains.size())));
}

QCoro::Task<QString> ServerCoreManager::getServerMainDomain()
{
    if (Setting::usedDomain.exists())
        co_return Setting::usedDomain.get();
    co_return co_await getInitServerMainDomain();
}

QCoro::Task<void> ServerCoreManager::setServerMainDomain(QString domain)
{
    Setting::usedDomain.set(domain);
    co_return;
}

QCoro::Task<QString> ServerCoreManager::getServerDomain(QString suf, QString count)
{
    if (suf.contains(QLatin1Char('.')))
        co_return suf;
    const qint64 u = co_await getUserIntId();
    bool ok = false;
    qint64 c = count.toLongLong(&ok);
    if (!ok)
        c = 1;
    if (c == 0)
        throw std::runtime_error(QStringLiteral("Division by zero: the host count of \"%1\" is 0").arg(suf).toStdString());
    // A stored "kuserinittime" may be negative, and a count may be any 64-bit number:
    // the remainder stays in 0..|c|-1, and the label one more, unsigned so it cannot overflow.
    const quint64 index = quint64(ServerTables::nonNegativeMod(u, c)) + 1;
    const QString label = index < 10 ? QStringLiteral("0") + QString::number(index) : QString::number(index);
    co_return suf + label + QLatin1Char('.') + co_await getServerMainDomain();
}

QCoro::Task<QString> ServerCoreManager::getServerDomainWithSrv(ServerRecord server)
{
    co_return co_await getServerDomain(server.value(QStringLiteral("suf")).toString(), server.value(QStringLiteral("num")).toString());
}

QCoro::Task<ServerRecord> ServerCoreManager::getCurrentServer()
{
    co_return co_await getServerById(Setting::selectedServer.get());
}

QCoro::Task<ServerRecord> ServerCoreManager::getCurrentServerConfig()
{
    try {
        co_return co_await getCurrentServer();
    } catch (const std::exception &e) {
        qCWarning(lcCore).noquote() << "Error getting current server config: " + QString::fromUtf8(e.what());
    }
    co_return ServerRecord();
}

QCoro::Task<ServerRecord> ServerCoreManager::getServerById(QString id)
{
    const ListKind kind = kindOf(id);
    const ServerList list = co_await listOf(kind);
    ServerRecord record;
    bool found = false;
    for (const ServerRecord &r : list) {
        if (r.value(QStringLiteral("id")).toString() == id) {
            record = r;
            found = true;
            break;
        }
    }
    if (!found) {
        if (!list.isEmpty()) {
            record = list.first();
        } else {
            ServerList standard = list;
            if (kind != ListKind::Standard)
                standard = co_await getAllServersList();
            if (standard.isEmpty())
                throw std::runtime_error("No server in the catalogue: the server table is empty or malformed");
            record = standard.first();
        }
    }

    const QString suf = record.value(QStringLiteral("suf")).toString();
    const QString relayServers = Setting::relayServers.get();
    QString domain;
    if (kind != ListKind::Standard && relayServers.size() >= 4) {
        const QStringList counts = relayServers.split(QLatin1Char(';'));
        domain = co_await getServerDomain(suf, counts.at(int(QRandomGenerator::global()->bounded(qsizetype(counts.size())))));
    } else {
        domain = co_await getServerDomain(suf, record.value(QStringLiteral("num")).toString());
    }
    record.insert(QStringLiteral("domain"), domain);
    co_return record;
}

QCoro::Task<OrderedTextMap> ServerCoreManager::getServerHostList()
{
    co_return hostList(Setting::serverDomains.get(),
                       QStringLiteral("network_acceleration.accelerator_settings.server_host_item"));
}

QCoro::Task<OrderedTextMap> ServerCoreManager::getAuthAPIHostList()
{
    co_return hostList(Setting::authApiBaseUrlList.get(),
                       QStringLiteral("network_acceleration.accelerator_settings.auth_api_host_item"));
}
