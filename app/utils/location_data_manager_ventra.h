#pragma once
// Countries of residential location pool 2 with the entries available in each for
// the user's plan: asked of the location-list service, cached for a day in
// "locations_ventra.json" of the app data folder, ordered for display. A failed
// request raises std::runtime_error with the text the dialog shows.
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;

struct LocationDataVentra {
    QString code;
    QString name;
    qint64 count = 0;

    QString toString() const;
};

class LocationDataManagerVentra {
public:
    using Clock = std::function<qint64()>;
    static void setClock(Clock clock); // an empty clock restores the system clock
    // The most a request may take, whole; 0 restores the default (for tests).
    static void setRequestLimitMs(int ms);
    static qint64 now();

    static QCoro::Task<QList<LocationDataVentra>> getProxyCountries(bool forceUpdate, QString languageCode,
                                                                    QString planId);

    // A failure getProxyCountries raised, in the interface language: the service's
    // own texts name their reason in Chinese whatever the language.
    static QString shownError(const QString &raised);
    static bool _needsUpdate();
    static qint64 _getLastUpdateTimestamp();
    static std::optional<QList<LocationDataVentra>> _loadFromCache(const QString &languageCode);
    static std::optional<QString> _readLocalData();
    static bool _saveDataToLocal(const QString &data);
    static void _saveUpdateTimestamp();
    static QString _getLocalFilePath();
    static void _sortByLanguage(QList<LocationDataVentra> &list, const QString &languageCode);

private:
    // One client for the run, made on first use.
    static QNetworkAccessManager &_dio();
};
