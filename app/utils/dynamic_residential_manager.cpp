#include "utils/dynamic_residential_manager.h"

#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/json_store_file.h"
#include "utils/json_variant.h"
#include "utils/server_core_manage.h"
#include "utils/server_tables.h"

#include <QDebug>
#include <QDir>

#include <algorithm>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

constexpr qint64 kFirstId = 101000;
constexpr const char *kTag = "[DynamicResidentialManager]";

const QStringList &entryKeys()
{
    static const QStringList keys{
        QStringLiteral("id"),        QStringLiteral("suf"),        QStringLiteral("num"),
        QStringLiteral("noteName"),  QStringLiteral("displayName"), QStringLiteral("relayIndex"),
        QStringLiteral("relayHost"), QStringLiteral("relayPort"),  QStringLiteral("relayPortCount"),
        QStringLiteral("relayUser"), QStringLiteral("relayPass"),  QStringLiteral("flag"),
        QStringLiteral("sort")};
    return keys;
}

// The integer value of a stored text (or number); 0 when it has none.
qint64 integerValue(const ordered_json &value)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

qint64 integerValue(const QVariant &value, qint64 absent = 0)
{
    if (!value.isValid())
        return absent;
    bool ok = false;
    const qint64 n = value.toString().toLongLong(&ok);
    return ok ? n : 0;
}

QString textOf(const QVariantMap &entry, const QString &key, const QString &absent = QString())
{
    const auto it = entry.constFind(key);
    return it == entry.constEnd() || !it->isValid() ? absent : it->toString();
}

// The stored array; missing, empty, undecodable or non-array content counts as empty.
ordered_json readArray(const QString &path)
{
    JsonStoreFile::ReadResult r = JsonStoreFile::read(path);
    if (r.state == JsonStoreFile::ReadState::Unreadable)
        qWarning().noquote() << kTag << "cannot read" << path << ":" << r.error;
    if (r.state != JsonStoreFile::ReadState::Ok || !r.value.is_array())
        return ordered_json::array();
    return std::move(r.value);
}

// For changes: every item must be an object, or the change is refused (nothing is lost).
ordered_json readArrayForChange(const QString &path)
{
    ordered_json array = readArray(path);
    for (std::size_t i = 0; i < array.size(); ++i)
        if (!array[i].is_object())
            throw std::runtime_error("dynamic residential entry " + std::to_string(i) + " is not a JSON object");
    return array;
}

ordered_json entryToJson(const QVariantMap &entry)
{
    ordered_json object = ordered_json::object();
    for (const QString &key : entryKeys())
        if (entry.contains(key))
            object[key.toStdString()] = JsonVariant::fromVariant(entry.value(key));
    for (auto it = entry.begin(); it != entry.end(); ++it)
        if (!entryKeys().contains(it.key()))
            object[it.key().toStdString()] = JsonVariant::fromVariant(it.value());
    return object;
}

void writeArray(const QString &path, const ordered_json &array)
{
    JsonStoreFile::writeObjectArray(path, array, kTag);
}

} // namespace

QString DynamicResidentialManager::_getFile()
{
    // Found at each use: the data folder follows HOME.
    const QString folder = CommonUtil::getMydataDirectory() + QStringLiteral("/data");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/dynamic_residential_servers.json");
}

qint64 DynamicResidentialManager::_mixHash(qint64 x)
{
    // Multiplications wrap modulo 2^64; the shifts stay arithmetic.
    auto mul = [](qint64 a, quint64 b) { return qint64(quint64(a) * b); };
    x ^= x >> 16;
    x = mul(x, 0x85ebca6bULL);
    x ^= x >> 13;
    x = mul(x, 0xc2b2ae35ULL);
    x ^= x >> 16;
    return x < 0 ? qint64(0 - quint64(x)) : x;
}

QCoro::Task<qint64> DynamicResidentialManager::_getUserIntId()
{
    const qint64 u = co_await ServerCoreManager::getUserIntId();
    co_return _mixHash(u);
}

QCoro::Task<QList<DynamicResidentialEntry>> DynamicResidentialManager::getAll()
{
    QList<DynamicResidentialEntry> entries;
    for (const auto &item : readArray(_getFile()))
        if (item.is_object())
            entries.append(JsonVariant::toVariant(item).toMap());
    co_return entries;
}

QCoro::Task<void> DynamicResidentialManager::saveAll(QList<DynamicResidentialEntry> entries)
{
    ordered_json array = ordered_json::array();
    for (const auto &entry : entries)
        array.push_back(entryToJson(entry));
    writeArray(_getFile(), array);
    co_return;
}

QCoro::Task<DynamicResidentialEntry> DynamicResidentialManager::add(QString countryCode, QString countryName,
                                                                    QString note, QString relayHost,
                                                                    QString relayIndex, QString relayUser)
{
    const QString path = _getFile();
    ordered_json array = readArrayForChange(path);
    qint64 candidate = kFirstId;
    for (const auto &item : array) {
        const qint64 id = item.contains("id") ? integerValue(item["id"]) : 0;
        if (id >= candidate)
            candidate = id + 1;
    }
    const QString name = note.trimmed().isEmpty() ? countryName : note;

    ordered_json entry = ordered_json::object();
    entry["id"] = QString::number(candidate).toStdString();
    entry["suf"] = AppSetting::getUserStringConfig(QStringLiteral("dynamicResidentialPrefix"), QStringLiteral("tw55")).toStdString();
    entry["num"] = AppSetting::getUserStringConfig(QStringLiteral("dynamicResidentialNum"), QStringLiteral("1")).toStdString();
    entry["noteName"] = name.toStdString();
    entry["displayName"] = name.toStdString();
    entry["relayIndex"] = relayIndex.toStdString();
    entry["relayHost"] = relayHost.toStdString();
    entry["relayPort"] = "80";
    entry["relayPortCount"] = "1";
    entry["relayUser"] = relayUser.toStdString();
    entry["relayPass"] = countryCode.toStdString();
    entry["flag"] = countryCode.toStdString();
    entry["sort"] = "0";
    array.push_back(entry);
    writeArray(path, array);
    co_return JsonVariant::toVariant(entry).toMap();
}

QCoro::Task<void> DynamicResidentialManager::remove(QString id)
{
    const QString path = _getFile();
    ordered_json array = readArrayForChange(path);
    ordered_json kept = ordered_json::array();
    const std::string wanted = id.toStdString();
    for (auto &item : array)
        if (!(item.contains("id") && item["id"].is_string() && item["id"].get<std::string>() == wanted))
            kept.push_back(std::move(item));
    writeArray(path, kept);
    co_return;
}

QCoro::Task<void> DynamicResidentialManager::deleteByCountry(QString countryCode)
{
    const QString path = _getFile();
    ordered_json array = readArrayForChange(path);
    ordered_json kept = ordered_json::array();
    for (auto &item : array) {
        const QString flag = item.contains("flag") && item["flag"].is_string()
                                 ? QString::fromStdString(item["flag"].get<std::string>())
                                 : QString();
        if (!flag.startsWith(countryCode))
            kept.push_back(std::move(item));
    }
    writeArray(path, kept);
    co_return;
}

QCoro::Task<std::optional<DynamicResidentialEntry>> DynamicResidentialManager::getById(QString id)
{
    const ordered_json array = readArray(_getFile());
    if (!JsonStoreFile::isObjectArray(array))
        co_return std::nullopt;
    const std::string wanted = id.toStdString();
    for (const auto &item : array)
        if (item.contains("id") && item["id"].is_string() && item["id"].get<std::string>() == wanted)
            co_return JsonVariant::toVariant(item).toMap();
    co_return std::nullopt;
}

QCoro::Task<ServerList> DynamicResidentialManager::getAllForHash()
{
    try {
        const ordered_json array = readArray(_getFile());
        if (array.empty())
            co_return ServerList{};
        const bool chinese = AppSetting::getUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"))
                                 .startsWith(QLatin1String("zh"));
        const qint64 u = co_await _getUserIntId();

        ServerList records;
        for (const auto &item : array) {
            if (!item.is_object())
                throw std::runtime_error("dynamic residential entry is not a JSON object");
            const QVariantMap entry = JsonVariant::toVariant(item).toMap();
            ServerRecord r;
            r.insert(QStringLiteral("id"), textOf(entry, QStringLiteral("id")));
            r.insert(QStringLiteral("suf"), textOf(entry, QStringLiteral("suf")));
            r.insert(QStringLiteral("num"), textOf(entry, QStringLiteral("num")));
            const QString noteName = textOf(entry, QStringLiteral("noteName"));
            const QString displayName = textOf(entry, QStringLiteral("displayName"));
            r.insert(QStringLiteral("nameen"), noteName);
            const qint64 sort = integerValue(entry.value(QStringLiteral("sort")), 0);
            r.insert(QStringLiteral("sort"), sort);
            QString namecn;
            if (sort == 1)
                namecn = chinese ? displayName : noteName;
            else
                namecn = noteName == displayName ? noteName : noteName + QStringLiteral(" - ") + displayName;
            r.insert(QStringLiteral("namecn"), namecn);
            r.insert(QStringLiteral("notcp"), 1);
            r.insert(QStringLiteral("type"), 4);
            r.insert(QStringLiteral("kcptun"), 0);
            r.insert(QStringLiteral("shake"), 0);
            r.insert(QStringLiteral("port"), 443);
            const QString flag = textOf(entry, QStringLiteral("flag"));
            r.insert(QStringLiteral("flag"), flag);
            r.insert(QStringLiteral("flagImg"), flag);

            const ServerTables::RelayTexts relay{
                textOf(entry, QStringLiteral("relayHost")), textOf(entry, QStringLiteral("relayUser")),
                textOf(entry, QStringLiteral("relayIndex")), textOf(entry, QStringLiteral("relayPort"), QStringLiteral("80")),
                textOf(entry, QStringLiteral("relayPortCount"), QStringLiteral("1"))};
            const bool rotating = AppSetting::getUserBoolConfig(QStringLiteral("res_rotating_port"), false);
            ServerTables::applyRelayChoice(r, relay, u, rotating);
            r.insert(QStringLiteral("relayPass"), textOf(entry, QStringLiteral("relayPass")));
            records.append(r);
        }
        std::stable_sort(records.begin(), records.end(), [](const ServerRecord &a, const ServerRecord &b) {
            const qint64 sa = a.value(QStringLiteral("sort")).toLongLong();
            const qint64 sb = b.value(QStringLiteral("sort")).toLongLong();
            if (sa != sb)
                return sa < sb;
            return integerValue(a.value(QStringLiteral("id"))) > integerValue(b.value(QStringLiteral("id")));
        });
        co_return records;
    } catch (const std::exception &e) {
        qWarning().noquote() << kTag << "cannot list entries:" << e.what();
        co_return ServerList{};
    }
}
