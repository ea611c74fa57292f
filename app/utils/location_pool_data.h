#pragma once
// What the two residential location pools read from the location-list service
// and from their caches, without the download or the cache file around it.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

class QJsonObject;

struct LocationDataOmbrel {
    QString name;
    QString countryCode;
    QStringList cities;

    // Raises std::runtime_error unless "name" and "countryCode" are texts and
    // "cities" is a list, null or missing.
    static LocationDataOmbrel fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
};

namespace LocationPoolData {

// The most of a reply each pool reads: pool 1's list (names and cities) is some
// hundred KB, pool 2's counts a few KB.
constexpr qint64 kMaxPool1ReplyBytes = 8 << 20;
constexpr qint64 kMaxPool2ReplyBytes = 1 << 20;

// Pool 1: a list of location objects; nothing (and a printed line) when the text
// does not parse or any item is malformed.
std::optional<QList<LocationDataOmbrel>> parsePool1(const QString &text);

// Pool 2's reply: its "countries" member, or nothing when it has none (or null).
// Raises std::runtime_error when the reply is not JSON by its type, does not
// parse or is not an object.
std::optional<nlohmann::ordered_json> pool2Countries(const QByteArray &body, const QString &contentType);
// The "countries" object (of a reply or of the cache) as codes and counts, in
// its order; raises std::runtime_error when it is not an object or a count is
// not an integer.
QList<QPair<QString, qint64>> pool2Counts(const nlohmann::ordered_json &countries);

} // namespace LocationPoolData
