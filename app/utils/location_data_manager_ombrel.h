#pragma once
// Countries and cities of residential location pool 1: downloaded from the
// location-list service, cached for a day in "locations_pool01.json" of the app
// data folder, and ordered for display. Nothing here throws to the caller.
#include <QList>
#include <QString>
#include <QStringList>

#include "utils/location_pool_data.h"
#include "utils/settings.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The day-long cache both pools keep: a file beside its refresh stamp (a setting).
namespace LocationCacheFile {
// Stale when the stamp is 0 or 24 hours old or more; prints the age.
bool needsUpdate(const Setting::Value<qint64> &updated, qint64 nowMs);
qint64 lastUpdate(const Setting::Value<qint64> &updated);
// The file's text when it exists; nothing (and a printed line) when it cannot be read.
std::optional<QString> read(const QString &path);
// Writes the file, then the stamp; false (and a printed line) on failure.
bool save(const QString &path, const QString &data, const Setting::Value<qint64> &updated, qint64 nowMs);
void saveStamp(const Setting::Value<qint64> &updated, qint64 nowMs);
} // namespace LocationCacheFile

class LocationDataManagerOmbrel {
public:
    // Milliseconds since the epoch; tests replace it to age the cache.
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock); // an empty clock restores the system clock
    static qint64 now();
    // The limit on the whole download, 30 s; tests shorten it (0 restores it).
    static void setDownloadLimitMs(int ms);

    // The codes shown first, in this order, by both pools.
    static const QStringList &priorityCountryCodes();

    static QCoro::Task<QList<LocationDataOmbrel>> loadLocations(bool forceUpdate = false);
    static QStringList getSortedCountryCodes(const QList<LocationDataOmbrel> &locations, const QString &languageCode);
    static QStringList getCitiesByCountryCode(const QList<LocationDataOmbrel> &locations, const QString &countryCode);

    static QString _getLocalFilePath();
    static bool _localFileExists();
    static std::optional<QString> _readLocalData();
    static bool _saveDataToLocal(const QString &data);
    static void _saveUpdateTimestamp();
    static qint64 _getLastUpdateTimestamp();
    static bool _needsUpdate();
    static QCoro::Task<std::optional<QString>> _downloadData();
    // Empty list on any error (the whole list is dropped, not only the bad item).
    static QList<LocationDataOmbrel> _parseLocations(const QString &text);
    // As _parseLocations, but nothing when the text does not parse.
    static std::optional<QList<LocationDataOmbrel>> _tryParseLocations(const QString &text);
};
