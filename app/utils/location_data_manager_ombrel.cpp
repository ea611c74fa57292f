#include "utils/location_data_manager_ombrel.h"

#include "utils/common_util.h"
#include "utils/country_util.h"
#include "utils/location_pool_data.h"
#include "utils/reply_body.h"
#include "utils/settings.h"
#include "utils/trusted_network_access_manager.h"

#include "engine/whole_file.h"
#include "utils/log_categories.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace {

constexpr int kDownloadTimeoutMs = 30000;
int downloadLimitMs = kDownloadTimeoutMs;

LocationDataManagerOmbrel::Clock &ombrelClock()
{
    static LocationDataManagerOmbrel::Clock c;
    return c;
}

QNetworkAccessManager &network()
{
    static QNetworkAccessManager *manager = new TrustedNetworkAccessManager();
    return *manager;
}

} // namespace

void LocationDataManagerOmbrel::setDownloadLimitMs(int ms) { downloadLimitMs = ms > 0 ? ms : kDownloadTimeoutMs; }

// ---- the shared cache file

qint64 LocationCacheFile::lastUpdate(const Setting::Value<qint64> &updated)
{
    try {
        return updated.get();
    } catch (const std::exception &e) {
        qCInfo(lcServers).noquote() << QStringLiteral("读取上次更新时间失败: ") + QString::fromUtf8(e.what());
        return 0;
    }
}

bool LocationCacheFile::needsUpdate(const Setting::Value<qint64> &updated, qint64 nowMs)
{
    const qint64 stamp = lastUpdate(updated);
    if (stamp == 0)
        return true;
    const double hours = double(nowMs - stamp) / 3600000.0;
    const bool stale = hours >= 24.0;
    qCInfo(lcServers).noquote() << QStringLiteral("距离上次更新: ") + QString::number(hours, 'f', 1)
                             + QStringLiteral(" 小时, 需要更新: ") + (stale ? QStringLiteral("true") : QStringLiteral("false"));
    return stale;
}

std::optional<QString> LocationCacheFile::read(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcServers).noquote() << QStringLiteral("读取本地数据失败: ") + file.errorString();
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

void LocationCacheFile::saveStamp(const Setting::Value<qint64> &updated, qint64 nowMs)
{
    if (updated.set(nowMs))
        qCInfo(lcServers).noquote() << QStringLiteral("保存更新时间戳: ") + QString::number(nowMs);
    else
        qCInfo(lcServers).noquote() << QStringLiteral("保存更新时间戳失败: ") + QStringLiteral("the setting was not stored");
}

bool LocationCacheFile::save(const QString &path, const QString &data, const Setting::Value<qint64> &updated, qint64 nowMs)
{
    if (const QString error = engine::writeWholeFile(path, data.toUtf8()); !error.isEmpty()) {
        qCInfo(lcServers).noquote() << QStringLiteral("保存位置数据失败: ") + error;
        return false;
    }
    saveStamp(updated, nowMs);
    qCInfo(lcServers).noquote() << QStringLiteral("位置数据保存成功");
    return true;
}

// ---- the manager

void LocationDataManagerOmbrel::setClock(Clock c) { ombrelClock() = std::move(c); }

qint64 LocationDataManagerOmbrel::now() { return ombrelClock() ? ombrelClock()() : QDateTime::currentMSecsSinceEpoch(); }

const QStringList &LocationDataManagerOmbrel::priorityCountryCodes()
{
    static const QStringList codes{"CN", "HK", "MO", "TW", "US", "GB", "JP", "KR", "SG", "DE",
                                   "FR", "CA", "AU", "IN", "BR", "RU", "TH", "VN", "SA"};
    return codes;
}

QString LocationDataManagerOmbrel::_getLocalFilePath()
{
    return CommonUtil::getMydataDirectory() + QStringLiteral("/locations_pool01.json");
}

bool LocationDataManagerOmbrel::_localFileExists() { return QFile::exists(_getLocalFilePath()); }

std::optional<QString> LocationDataManagerOmbrel::_readLocalData() { return LocationCacheFile::read(_getLocalFilePath()); }

bool LocationDataManagerOmbrel::_saveDataToLocal(const QString &data)
{
    return LocationCacheFile::save(_getLocalFilePath(), data, Setting::ombrelLocationsUpdated, now());
}

void LocationDataManagerOmbrel::_saveUpdateTimestamp() { LocationCacheFile::saveStamp(Setting::ombrelLocationsUpdated, now()); }

qint64 LocationDataManagerOmbrel::_getLastUpdateTimestamp() { return LocationCacheFile::lastUpdate(Setting::ombrelLocationsUpdated); }

bool LocationDataManagerOmbrel::_needsUpdate() { return LocationCacheFile::needsUpdate(Setting::ombrelLocationsUpdated, now()); }

QCoro::Task<std::optional<QString>> LocationDataManagerOmbrel::_downloadData()
{
    const QString base = Setting::resCountryListBase.get();
    QNetworkRequest request(QUrl(base + QStringLiteral("/ombreldata/locations")));
    qCInfo(lcServers).noquote() << QStringLiteral("开始下载位置数据...");
    std::unique_ptr<QNetworkReply> reply(network().get(request));
    // The limit is on the whole download, and on its size.
    const ReplyRead read = co_await readReplyUpTo(reply.get(), LocationPoolData::kMaxPool1ReplyBytes, downloadLimitMs);
    if (read.tooLarge) {
        qCInfo(lcServers).noquote() << QStringLiteral("下载位置数据失败: ") + read.error;
        co_return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        qCInfo(lcServers).noquote() << QStringLiteral("下载位置数据失败: ") + reply->errorString();
        co_return std::nullopt;
    }
    if (status != 200) {
        qCInfo(lcServers).noquote() << QStringLiteral("下载失败，状态码: ") + QString::number(status);
        co_return std::nullopt;
    }
    qCInfo(lcServers).noquote() << QStringLiteral("位置数据下载成功");
    co_return QString::fromUtf8(read.body);
}

std::optional<QList<LocationDataOmbrel>> LocationDataManagerOmbrel::_tryParseLocations(const QString &text)
{
    return LocationPoolData::parsePool1(text);
}

QList<LocationDataOmbrel> LocationDataManagerOmbrel::_parseLocations(const QString &text)
{
    return _tryParseLocations(text).value_or(QList<LocationDataOmbrel>{});
}

QCoro::Task<QList<LocationDataOmbrel>> LocationDataManagerOmbrel::loadLocations(bool forceUpdate)
{
    try {
        if (!forceUpdate && _localFileExists() && !_needsUpdate()) {
            qCInfo(lcServers).noquote() << QStringLiteral("使用本地缓存数据（未超过24小时）");
        } else {
            qCInfo(lcServers).noquote() << QStringLiteral("需要更新位置数据，开始下载...");
            const std::optional<QString> body = co_await _downloadData();
            if (body) {
                // A body replaces the cache only once it parses: one bad download keeps a good cache.
                if (auto parsed = _tryParseLocations(*body)) {
                    _saveDataToLocal(*body);
                    co_return *parsed;
                }
            }
            qCInfo(lcServers).noquote() << QStringLiteral("下载失败，尝试使用本地缓存数据");
        }
        const std::optional<QString> cached = _readLocalData();
        if (cached && !cached->isEmpty())
            co_return _parseLocations(*cached);
        qCInfo(lcServers).noquote() << QStringLiteral("无法加载位置数据");
        co_return QList<LocationDataOmbrel>{};
    } catch (const std::exception &e) {
        qCInfo(lcServers).noquote() << QStringLiteral("加载位置数据失败: ") + QString::fromUtf8(e.what());
    }
    const std::optional<QString> cached = _readLocalData();
    if (cached && !cached->isEmpty()) {
        qCInfo(lcServers).noquote() << QStringLiteral("使用本地缓存数据作为降级方案");
        co_return _parseLocations(*cached);
    }
    co_return QList<LocationDataOmbrel>{};
}

QStringList LocationDataManagerOmbrel::getSortedCountryCodes(const QList<LocationDataOmbrel> &locations,
                                                             const QString &languageCode)
{
    const QStringList &priority = priorityCountryCodes();
    QList<LocationDataOmbrel> first;
    QList<std::pair<QString, QString>> rest; // code, sort key
    const bool chinese = CountryUtil::isChineseLanguage(languageCode);
    for (const auto &location : locations) {
        if (priority.contains(location.countryCode))
            first.append(location);
        else
            rest.append({location.countryCode,
                         chinese ? CountryUtil::toPinyin(CountryUtil::getCountryName(location.countryCode, languageCode))
                                 : location.name});
    }
    std::stable_sort(first.begin(), first.end(), [&](const LocationDataOmbrel &a, const LocationDataOmbrel &b) {
        return priority.indexOf(a.countryCode) < priority.indexOf(b.countryCode);
    });
    std::stable_sort(rest.begin(), rest.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    QStringList codes;
    for (const auto &location : first)
        codes.append(location.countryCode);
    for (const auto &entry : rest)
        codes.append(entry.first);
    return codes;
}

QStringList LocationDataManagerOmbrel::getCitiesByCountryCode(const QList<LocationDataOmbrel> &locations,
                                                              const QString &countryCode)
{
    for (const auto &location : locations)
        if (location.countryCode == countryCode)
            return location.cities;
    return {};
}
