#include "utils/location_data_manager_ventra.h"

#include "engine/outside_json.h"
#include "engine/translations.h"
#include "utils/common_util.h"
#include "utils/country_util.h"
#include "utils/location_data_manager_ombrel.h"
#include "utils/log_categories.h"
#include "utils/reply_body.h"
#include "utils/settings.h"
#include "utils/trusted_network_access_manager.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

// The prefixes of the two failures getProxyCountries raises.
constexpr QStringView kListFailed = u"获取代理国家列表失败: ";
constexpr QStringView kDataInvalid = u"解析代理国家数据失败: ";


// The service has none of its own; without one a stalled request would hold the dialog for ever.
constexpr int kRequestTimeoutMs = 30000;
int requestLimitMs = kRequestTimeoutMs;

LocationDataManagerVentra::Clock &ventraClock()
{
    static LocationDataManagerVentra::Clock c;
    return c;
}

// One record per member of the "countries" object, in its order; raises on a count that is not an integer.
QList<LocationDataVentra> recordsFrom(const ordered_json &countries, const QString &languageCode)
{
    QList<LocationDataVentra> list;
    for (const auto &[code, count] : LocationPoolData::pool2Counts(countries))
        list.append({code, CountryUtil::getCountryName(code, languageCode), count});
    return list;
}

} // namespace

QString LocationDataVentra::toString() const
{
    return QStringLiteral("LocationDataVentra(code: %1, name: %2, count: %3)").arg(code, name, QString::number(count));
}

void LocationDataManagerVentra::setClock(Clock c) { ventraClock() = std::move(c); }

void LocationDataManagerVentra::setRequestLimitMs(int ms) { requestLimitMs = ms > 0 ? ms : kRequestTimeoutMs; }

qint64 LocationDataManagerVentra::now() { return ventraClock() ? ventraClock()() : QDateTime::currentMSecsSinceEpoch(); }

QNetworkAccessManager &LocationDataManagerVentra::_dio()
{
    static QNetworkAccessManager *manager = new TrustedNetworkAccessManager();
    return *manager;
}

QString LocationDataManagerVentra::_getLocalFilePath()
{
    return CommonUtil::getMydataDirectory() + QStringLiteral("/locations_ventra.json");
}

std::optional<QString> LocationDataManagerVentra::_readLocalData() { return LocationCacheFile::read(_getLocalFilePath()); }

bool LocationDataManagerVentra::_saveDataToLocal(const QString &data)
{
    return LocationCacheFile::save(_getLocalFilePath(), data, Setting::ventraLocationsUpdated, now());
}

void LocationDataManagerVentra::_saveUpdateTimestamp() { LocationCacheFile::saveStamp(Setting::ventraLocationsUpdated, now()); }

qint64 LocationDataManagerVentra::_getLastUpdateTimestamp() { return LocationCacheFile::lastUpdate(Setting::ventraLocationsUpdated); }

bool LocationDataManagerVentra::_needsUpdate() { return LocationCacheFile::needsUpdate(Setting::ventraLocationsUpdated, now()); }

void LocationDataManagerVentra::_sortByLanguage(QList<LocationDataVentra> &list, const QString &languageCode)
{
    const QStringList &priority = LocationDataManagerOmbrel::priorityCountryCodes();
    const bool chinese = CountryUtil::isChineseLanguage(languageCode);
    std::stable_sort(list.begin(), list.end(), [&](const LocationDataVentra &a, const LocationDataVentra &b) {
        const auto ia = priority.indexOf(a.code);
        const auto ib = priority.indexOf(b.code);
        if (ia >= 0 && ib >= 0)
            return ia < ib;
        if (ia >= 0 || ib >= 0)
            return ia >= 0;
        if (chinese)
            return CountryUtil::toPinyin(a.name) < CountryUtil::toPinyin(b.name);
        return a.name < b.name;
    });
}

std::optional<QList<LocationDataVentra>> LocationDataManagerVentra::_loadFromCache(const QString &languageCode)
{
    const std::optional<QString> text = _readLocalData();
    if (!text || text->isEmpty())
        return std::nullopt;
    try {
        // The cache is a file in the user's folder that anything may rewrite.
        const std::optional<ordered_json> cached = engine::parseOutsideJson(QByteArrayView(text->toUtf8()));
        if (!cached)
            throw std::runtime_error("the cache is not JSON, or nests too deep");
        QList<LocationDataVentra> list = recordsFrom(*cached, languageCode);
        _sortByLanguage(list, languageCode);
        return list;
    } catch (const std::exception &e) {
        qCInfo(lcServers).noquote() << QStringLiteral("从缓存加载数据失败: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

QCoro::Task<QList<LocationDataVentra>> LocationDataManagerVentra::getProxyCountries(bool forceUpdate,
                                                                                    QString languageCode,
                                                                                    QString planId)
{
    if (!forceUpdate && !_needsUpdate()) {
        if (auto cached = _loadFromCache(languageCode))
            co_return *cached;
    }

    const QString base = Setting::resCountryListBase.get();
    QUrl url(base + QStringLiteral("/api/v3/proxy/list/status"));
    // The plan id is a value, never part of the query's structure.
    url.setQuery(QStringLiteral("plan_id=") + QString::fromLatin1(QUrl::toPercentEncoding(planId)), QUrl::StrictMode);
    QNetworkRequest request(url);
    std::unique_ptr<QNetworkReply> reply(_dio().get(request));
    // Qt's transfer time-out restarts with every byte: the limit is on the whole request, and on its size.
    const ReplyRead read = co_await readReplyUpTo(reply.get(), LocationPoolData::kMaxPool2ReplyBytes, requestLimitMs);
    if (!read.error.isEmpty())
        throw std::runtime_error(QStringLiteral("获取代理国家列表失败: ").append(read.error).toStdString());

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        const QString message = status != 0 && (status < 200 || status > 299)
                                    ? QStringLiteral("HTTP status %1 %2").arg(status).arg(reply->errorString())
                                    : reply->errorString();
        throw std::runtime_error(kListFailed.toString().append(message).toStdString());
    }
    const QByteArray &body = read.body;
    if (status != 200 || body.isEmpty())
        co_return QList<LocationDataVentra>{};

    QList<LocationDataVentra> list;
    ordered_json countries;
    try {
        std::optional<ordered_json> found =
            LocationPoolData::pool2Countries(body, reply->header(QNetworkRequest::ContentTypeHeader).toString());
        if (!found)
            co_return QList<LocationDataVentra>{};
        countries = std::move(*found);
        list = recordsFrom(countries, languageCode);
    } catch (const std::exception &e) {
        throw std::runtime_error(kDataInvalid.toString().append(QString::fromUtf8(e.what())).toStdString());
    }
    _sortByLanguage(list, languageCode);
    _saveDataToLocal(QString::fromStdString(countries.dump()));
    co_return list;
}

QString LocationDataManagerVentra::shownError(const QString &raised)
{
    const std::pair<QStringView, const char *> known[] = {
        {kListFailed, "dynamic_residential_allocation_page.country_list_failed"},
        {kDataInvalid, "dynamic_residential_allocation_page.country_data_invalid"},
    };
    for (const auto &[prefix, key] : known)
        if (raised.startsWith(prefix))
            return engine::t(key) + QStringLiteral(": ") + raised.mid(prefix.size());
    return raised;
}
