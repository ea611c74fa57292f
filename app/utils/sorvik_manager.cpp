#include "utils/sorvik_manager.h"

#include "utils/aes256.h"
#include "utils/common_util.h"
#include "utils/json_store_file.h"
#include "utils/json_variant.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>

#include <stdexcept>

using nlohmann::ordered_json;

namespace {

constexpr qint64 kIdBase = 1000000;

// The file's key order; "updatedAt" comes last, after any key not listed here.
const QStringList &leadingKeys()
{
    static const QStringList keys{QStringLiteral("id"),        QStringLiteral("displayName"),
                                  QStringLiteral("parentId"),  QStringLiteral("relayHost"),
                                  QStringLiteral("relayPort"), QStringLiteral("relayUser"),
                                  QStringLiteral("relayPass"), QStringLiteral("createdAt")};
    return keys;
}

ordered_json relayToJson(const SorvikRelayEntry &relay)
{
    ordered_json object = ordered_json::object();
    for (const QString &key : leadingKeys())
        if (relay.contains(key))
            object[key.toStdString()] = JsonVariant::fromVariant(relay.value(key));
    for (auto it = relay.begin(); it != relay.end(); ++it)
        if (!leadingKeys().contains(it.key()) && it.key() != QLatin1String("updatedAt"))
            object[it.key().toStdString()] = JsonVariant::fromVariant(it.value());
    if (relay.contains(QStringLiteral("updatedAt")))
        object["updatedAt"] = JsonVariant::fromVariant(relay.value(QStringLiteral("updatedAt")));
    return object;
}

QString relayText(const QVariantMap &map, const QString &key)
{
    const auto it = map.constFind(key);
    return it == map.constEnd() || !it->isValid() ? QString() : it->toString();
}

qint64 idValue(const SorvikRelayEntry &relay)
{
    const QVariant id = relay.value(QStringLiteral("id"));
    if (id.typeId() != QMetaType::QString)
        return 0;
    bool ok = false;
    const qint64 n = id.toString().toLongLong(&ok);
    return ok ? n : 0;
}

bool hasId(const SorvikRelayEntry &relay, const QString &id)
{
    const QVariant value = relay.value(QStringLiteral("id"));
    return value.typeId() == QMetaType::QString && value.toString() == id;
}

} // namespace

QString SorvikManager::_getFilePath()
{
    const QString folder = CommonUtil::getMydataDirectory() + QStringLiteral("/data");
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create folder " + folder.toStdString());
    return folder + QStringLiteral("/sorvik_servers.json");
}

void SorvikManager::_saveAll(const QList<SorvikRelayEntry> &relays)
{
    const QString key = CommonUtil::getDeviceId();
    ordered_json array = ordered_json::array();
    for (SorvikRelayEntry relay : relays) {
        const QString plain = relayText(relay, QStringLiteral("relayPass"));
        if (!plain.isEmpty()) {
            const QString cipher = AES256::encryptToBase64(key, plain);
            // Never fall back to writing the password in plain.
            if (cipher.isEmpty())
                throw std::runtime_error("cannot encipher a relay password");
            relay.insert(QStringLiteral("relayPass"), cipher);
        }
        array.push_back(relayToJson(relay));
    }
    JsonStoreFile::writeObjectArray(_getFilePath(), array, lcServers());
}

QCoro::Task<QList<SorvikRelayEntry>> SorvikManager::getAll()
{
    QList<SorvikRelayEntry> relays;
    QString path;
    try {
        path = _getFilePath();
    } catch (const std::exception &e) {
        qCWarning(lcServers).noquote() << e.what();
        co_return relays;
    }
    const JsonStoreFile::ReadResult r = JsonStoreFile::read(path);
    if (r.state == JsonStoreFile::ReadState::Unreadable)
        qCWarning(lcServers).noquote() << "cannot read the relay file:" << r.error;
    if (r.state != JsonStoreFile::ReadState::Ok || !JsonStoreFile::isObjectArray(r.value))
        co_return relays;

    const QString key = CommonUtil::getDeviceId();
    for (const auto &item : r.value) {
        SorvikRelayEntry relay = JsonVariant::toVariant(item).toMap();
        const QString stored = relayText(relay, QStringLiteral("relayPass"));
        if (!stored.isEmpty()) {
            const QString plain = AES256::decryptFromBase64(key, stored);
            // An older file may hold the password in plain: it is used as it stands.
            if (!plain.isEmpty())
                relay.insert(QStringLiteral("relayPass"), plain);
        }
        relays.append(relay);
    }
    co_return relays;
}

QCoro::Task<SorvikRelayEntry> SorvikManager::add(QString displayName, QString parentId, QString relayHost,
                                                 QString relayPass, QString relayPort, QString relayUser)
{
    QList<SorvikRelayEntry> relays = co_await getAll();
    qint64 candidate = kIdBase;
    for (const auto &relay : relays)
        candidate = std::max(candidate, idValue(relay));

    SorvikRelayEntry entry;
    entry.insert(QStringLiteral("id"), QString::number(candidate + 1));
    entry.insert(QStringLiteral("displayName"), displayName);
    entry.insert(QStringLiteral("parentId"), parentId);
    entry.insert(QStringLiteral("relayHost"), relayHost);
    entry.insert(QStringLiteral("relayPort"), relayPort);
    entry.insert(QStringLiteral("relayUser"), relayUser);
    entry.insert(QStringLiteral("relayPass"), relayPass);
    entry.insert(QStringLiteral("createdAt"), QDateTime::currentMSecsSinceEpoch());
    relays.append(entry);
    _saveAll(relays);
    co_return entry;
}

QCoro::Task<bool> SorvikManager::update(QString displayName, QString id, QString parentId, QString relayHost,
                                        QString relayPass, QString relayPort, QString relayUser)
{
    QList<SorvikRelayEntry> relays = co_await getAll();
    for (auto &relay : relays) {
        if (!hasId(relay, id))
            continue;
        relay.insert(QStringLiteral("displayName"), displayName);
        relay.insert(QStringLiteral("parentId"), parentId);
        relay.insert(QStringLiteral("relayHost"), relayHost);
        relay.insert(QStringLiteral("relayPort"), relayPort);
        relay.insert(QStringLiteral("relayUser"), relayUser);
        relay.insert(QStringLiteral("relayPass"), relayPass);
        relay.insert(QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch());
        _saveAll(relays);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> SorvikManager::remove(QString id)
{
    QList<SorvikRelayEntry> relays = co_await getAll();
    const auto before = relays.size();
    relays.removeIf([&](const SorvikRelayEntry &relay) { return hasId(relay, id); });
    if (relays.size() == before)
        co_return false;
    _saveAll(relays);
    co_return true;
}

QCoro::Task<std::optional<SorvikRelayEntry>> SorvikManager::getById(QString id)
{
    const QList<SorvikRelayEntry> relays = co_await getAll();
    for (const auto &relay : relays)
        if (hasId(relay, id))
            co_return relay;
    co_return std::nullopt;
}

QCoro::Task<QList<SorvikParentServer>> SorvikManager::getParentServers()
{
    QList<SorvikParentServer> parents;
    const QString rows = Setting::sorvikServers.get();
    if (rows.isEmpty())
        co_return parents;
    for (const QString &row : rows.split(QLatin1Char(';'))) {
        const QStringList f = row.split(QLatin1Char(','));
        if (f.size() < 5)
            continue;
        bool ok = false;
        const qint64 num = f.at(2).trimmed().toLongLong(&ok);
        SorvikParentServer parent;
        parent.insert(QStringLiteral("id"), f.at(0).trimmed());
        parent.insert(QStringLiteral("suf"), f.at(1).trimmed());
        parent.insert(QStringLiteral("num"), ok ? num : 1);
        parent.insert(QStringLiteral("nameen"), f.at(3).trimmed());
        parent.insert(QStringLiteral("namecn"), f.at(4).trimmed());
        parents.append(parent);
    }
    co_return parents;
}

QCoro::Task<ServerList> SorvikManager::getAllForHash()
{
    const QList<SorvikRelayEntry> relays = co_await getAll();
    const QList<SorvikParentServer> parents = co_await getParentServers();
    ServerList records;
    for (const auto &relay : relays) {
        const QVariant parentValue = relay.value(QStringLiteral("parentId"));
        // A damaged entry ends the listing; what was built before it stays listed.
        if (parentValue.typeId() != QMetaType::QString)
            break;
        bool ok = false;
        const qint64 parentId = parentValue.toString().toLongLong(&ok);
        if (!ok || parentId < 1)
            continue;
        const QString parentText = QString::number(parentId);
        const auto parent = std::find_if(parents.cbegin(), parents.cend(), [&](const SorvikParentServer &p) {
            return p.value(QStringLiteral("id")).toString() == parentText;
        });
        if (parent == parents.cend())
            continue;

        ServerRecord r;
        r.insert(QStringLiteral("id"), relayText(relay, QStringLiteral("id")));
        for (const char *key : {"suf", "num", "nameen", "namecn"})
            r.insert(QLatin1String(key), parent->value(QLatin1String(key)));
        r.insert(QStringLiteral("relayIndex"), 0);
        r.insert(QStringLiteral("type"), 4);
        r.insert(QStringLiteral("notcp"), 1);
        r.insert(QStringLiteral("shake"), 0);
        r.insert(QStringLiteral("kcptun"), 0);
        r.insert(QStringLiteral("port"), 443);
        r.insert(QStringLiteral("isCustom"), true);
        r.insert(QStringLiteral("parentid"), parentText);
        for (const char *key : {"relayHost", "relayPort", "relayUser", "relayPass"})
            r.insert(QLatin1String(key), relayText(relay, QLatin1String(key)));
        r.insert(QStringLiteral("nameCustom"), relayText(relay, QStringLiteral("displayName")));
        records.append(r);
    }
    co_return records;
}

QString SorvikManager::shownName(const ServerRecord &relay)
{
    const QString chinese = relay.value(QStringLiteral("namecn")).toString();
    const QString english = relay.value(QStringLiteral("nameen")).toString();
    const QString parent = ServerCoreManager::isChineseUser() || english.isEmpty() ? chinese : english;
    return relay.value(QStringLiteral("nameCustom")).toString() + QStringLiteral(" ⇄ ") + parent;
}
