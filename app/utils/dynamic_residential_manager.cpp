#include "utils/dynamic_residential_manager.h"

#include "utils/common_util.h"
#include "utils/json_array_slices.h"
#include "utils/json_store_file.h"
#include "utils/json_variant.h"
#include "utils/log_categories.h"
#include "utils/server_core_files.h"
#include "utils/server_core_manage.h"
#include "utils/server_tables.h"
#include "utils/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <numeric>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

constexpr qint64 kFirstId = 101000;
// Records made between two turns of the event loop.
constexpr int kRecordsPerTurn = 200;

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

// A field of a stored entry as text: absent (or null) gives `absent`; a text as it
// is; another kind in its text form.
QString fieldText(const ordered_json &entry, const char *key, const QString &absent = QString())
{
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return absent;
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string &>());
    return JsonVariant::toVariant(*it).toString();
}

// The integer value of a field; `absent` when it is missing, 0 when it is no whole number.
qint64 fieldInteger(const ordered_json &entry, const char *key, qint64 absent)
{
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return absent;
    bool ok = false;
    const qint64 n = fieldText(entry, key).toLongLong(&ok);
    return ok ? n : 0;
}

// The stored file as it was read: its items when it holds an array, and whether it
// holds something unusable (not JSON, too deep, not an array), which a change sets aside.
struct StoredArray {
    ordered_json items = ordered_json::array();
    bool unusable = false;
};

// Read a slice at a time; missing, empty or unusable content gives no items.
QCoro::Task<StoredArray> readStored(QString path)
{
    StoredArray stored;
    QFile file(path);
    if (!file.exists())
        co_return stored;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcServers).noquote() << "cannot read" << path << ":" << file.errorString();
        stored.unusable = true;
        co_return stored;
    }
    QByteArray bytes = file.readAll();
    file.close();
    if (bytes.trimmed().isEmpty())
        co_return stored;
    std::optional<ordered_json> items = co_await JsonArraySlices::parse(std::move(bytes));
    if (!items) {
        qCWarning(lcServers).noquote() << "cannot read" << path << ": not an array of JSON values, or nested too deep";
        stored.unusable = true;
        co_return stored;
    }
    stored.items = std::move(*items);
    co_return stored;
}

// For changes: every item must be an object, or the change is refused (nothing is lost).
QCoro::Task<StoredArray> readForChange(QString path)
{
    StoredArray stored = co_await readStored(path);
    for (std::size_t i = 0; i < stored.items.size(); ++i)
        if (!stored.items[i].is_object())
            throw std::runtime_error("dynamic residential entry " + std::to_string(i) + " is not a JSON object");
    co_return stored;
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

// Writes the list whole, made a slice at a time; what stood in an unusable file is set aside first.
QCoro::Task<> writeStored(QString path, ordered_json items, bool unusable)
{
    // Locals, not the parameters, go into the lambda (see CoreFiles::aside).
    const QString target = path;
    ordered_json owned = std::move(items);
    std::string text = co_await JsonArraySlices::dump(owned);
    // The write waits for its sync to disk, tens of ms and far more on a busy disk: off the UI
    // thread. The items are freed there too: thousands of entries took milliseconds to free.
    auto write = [target, text = std::move(text), unusable, owned = std::move(owned)]() mutable {
        owned = nullptr;
        if (unusable && QFile::exists(target))
            qCWarning(lcServers).noquote() << "unusable file kept as" << JsonStoreFile::setAside(target);
        JsonStoreFile::writeTextAtomically(target, text);
    };
    co_await CoreFiles::aside(std::move(write));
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
    const StoredArray stored = co_await readStored(_getFile());
    QList<DynamicResidentialEntry> entries;
    for (const auto &item : stored.items)
        if (item.is_object())
            entries.append(JsonVariant::toVariant(item).toMap());
    co_return entries;
}

QCoro::Task<void> DynamicResidentialManager::saveAll(QList<DynamicResidentialEntry> entries)
{
    const QString path = _getFile();
    ordered_json array = ordered_json::array();
    for (const auto &entry : std::as_const(entries))
        array.push_back(entryToJson(entry));
    // What stands in the file now is set aside when it cannot be read as entries.
    JsonStoreFile::ReadResult current = JsonStoreFile::read(path);
    const bool unusable = current.state == JsonStoreFile::ReadState::Unreadable
                          || (current.state == JsonStoreFile::ReadState::Ok && !JsonStoreFile::isObjectArray(current.value));
    co_await writeStored(path, std::move(array), unusable);
}

QCoro::Task<DynamicResidentialEntry> DynamicResidentialManager::add(QString countryCode, QString countryName,
                                                                    QString note, QString relayHost,
                                                                    QString relayIndex, QString relayUser)
{
    QList<DynamicResidentialRequest> one;
    one.append(DynamicResidentialRequest{countryCode, countryName, note, relayHost, relayIndex, relayUser});
    const QList<DynamicResidentialEntry> added = co_await addAll(std::move(one));
    co_return added.first();
}

QCoro::Task<QList<DynamicResidentialEntry>> DynamicResidentialManager::addAll(QList<DynamicResidentialRequest> requests)
{
    const QString path = _getFile();
    StoredArray stored = co_await readForChange(path);
    ordered_json &array = stored.items;
    qint64 candidate = kFirstId;
    for (const auto &item : array) {
        const qint64 id = item.contains("id") ? integerValue(item["id"]) : 0;
        if (id >= candidate)
            candidate = id + 1;
    }
    const std::string suf =
        Setting::dynamicResidentialPrefix.get().toStdString();
    const std::string num = Setting::dynamicResidentialNum.get().toStdString();

    QList<DynamicResidentialEntry> added;
    added.reserve(requests.size());
    for (const DynamicResidentialRequest &request : std::as_const(requests)) {
        const std::string name = (request.note.trimmed().isEmpty() ? request.countryName : request.note).toStdString();
        const std::string code = request.countryCode.toStdString();
        ordered_json entry = ordered_json::object();
        // Each entry is one more than the highest id so far, as a run of single adds gives.
        entry["id"] = std::to_string(candidate++);
        entry["suf"] = suf;
        entry["num"] = num;
        entry["noteName"] = name;
        entry["displayName"] = name;
        entry["relayIndex"] = request.relayIndex.toStdString();
        entry["relayHost"] = request.relayHost.toStdString();
        entry["relayPort"] = "80";
        entry["relayPortCount"] = "1";
        entry["relayUser"] = request.relayUser.toStdString();
        entry["relayPass"] = code;
        entry["flag"] = code;
        entry["sort"] = "0";
        added.append(JsonVariant::toVariant(entry).toMap());
        array.push_back(std::move(entry));
        if (added.size() % kRecordsPerTurn == 0)
            co_await JsonArraySlices::nextTurn();
    }
    // What was asked is freed in a turn of its own.
    requests = {};
    co_await JsonArraySlices::nextTurn();
    co_await writeStored(path, std::move(array), stored.unusable);
    co_return added;
}

QCoro::Task<void> DynamicResidentialManager::remove(QString id)
{
    const QString path = _getFile();
    StoredArray stored = co_await readForChange(path);
    ordered_json &array = stored.items;
    ordered_json kept = ordered_json::array();
    const std::string wanted = id.toStdString();
    for (auto &item : array)
        if (!(item.contains("id") && item["id"].is_string() && item["id"].get<std::string>() == wanted))
            kept.push_back(std::move(item));
    co_await writeStored(path, std::move(kept), stored.unusable);
}

QCoro::Task<void> DynamicResidentialManager::deleteByCountry(QString countryCode)
{
    const QString path = _getFile();
    StoredArray stored = co_await readForChange(path);
    ordered_json &array = stored.items;
    ordered_json kept = ordered_json::array();
    for (auto &item : array) {
        const QString flag = item.contains("flag") && item["flag"].is_string()
                                 ? QString::fromStdString(item["flag"].get<std::string>())
                                 : QString();
        if (!flag.startsWith(countryCode))
            kept.push_back(std::move(item));
    }
    co_await writeStored(path, std::move(kept), stored.unusable);
}

QCoro::Task<std::optional<DynamicResidentialEntry>> DynamicResidentialManager::getById(QString id)
{
    const StoredArray stored = co_await readStored(_getFile());
    const ordered_json &array = stored.items;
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
        const StoredArray stored = co_await readStored(_getFile());
        const ordered_json &array = stored.items;
        if (array.empty())
            co_return ServerList{};
        // Known before the user number is awaited: no record is built from such a list.
        if (!JsonStoreFile::isObjectArray(array))
            throw std::runtime_error("dynamic residential entry is not a JSON object");
        const bool chinese = Setting::appLanguage.get()
                                 .startsWith(QLatin1String("zh"));
        const qint64 u = co_await _getUserIntId();

        ServerList records;
        records.reserve(qsizetype(array.size()));
        // The order: "sort" ascending, then id descending (read once per record).
        QList<QPair<qint64, qint64>> order;
        order.reserve(qsizetype(array.size()));
        for (const auto &item : array) {
            ServerRecord r;
            r.insert(QStringLiteral("id"), fieldText(item, "id"));
            r.insert(QStringLiteral("suf"), fieldText(item, "suf"));
            r.insert(QStringLiteral("num"), fieldText(item, "num"));
            const QString noteName = fieldText(item, "noteName");
            const QString displayName = fieldText(item, "displayName");
            r.insert(QStringLiteral("nameen"), noteName);
            const qint64 sort = fieldInteger(item, "sort", 0);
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
            const QString flag = fieldText(item, "flag");
            r.insert(QStringLiteral("flag"), flag);
            r.insert(QStringLiteral("flagImg"), flag);

            const ServerTables::RelayTexts relay{fieldText(item, "relayHost"), fieldText(item, "relayUser"),
                                                 fieldText(item, "relayIndex"), fieldText(item, "relayPort", QStringLiteral("80")),
                                                 fieldText(item, "relayPortCount", QStringLiteral("1"))};
            const bool rotating = Setting::resRotatingPort.get();
            ServerTables::applyRelayChoice(r, relay, u, rotating);
            r.insert(QStringLiteral("relayPass"), fieldText(item, "relayPass"));
            order.append({sort, fieldInteger(item, "id", 0)});
            records.append(std::move(r));
            if (records.size() % kRecordsPerTurn == 0)
                co_await JsonArraySlices::nextTurn();
        }
        QList<qsizetype> index(records.size());
        std::iota(index.begin(), index.end(), 0);
        std::stable_sort(index.begin(), index.end(), [&order](qsizetype a, qsizetype b) {
            if (order.at(a).first != order.at(b).first)
                return order.at(a).first < order.at(b).first;
            return order.at(a).second > order.at(b).second;
        });
        ServerList sorted;
        sorted.reserve(records.size());
        for (const qsizetype i : std::as_const(index))
            sorted.append(std::move(records[i]));
        co_return sorted;
    } catch (const std::exception &e) {
        qCWarning(lcServers).noquote() << "cannot list entries:" << e.what();
        co_return ServerList{};
    }
}
