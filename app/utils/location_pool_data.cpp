#include "utils/location_pool_data.h"

#include "engine/outside_json.h"
#include "utils/log_categories.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

using nlohmann::ordered_json;

LocationDataOmbrel LocationDataOmbrel::fromJson(const QJsonObject &json)
{
    const QJsonValue name = json.value(QStringLiteral("name"));
    const QJsonValue code = json.value(QStringLiteral("countryCode"));
    const QJsonValue cities = json.value(QStringLiteral("cities"));
    if (!name.isString())
        throw std::runtime_error("\"name\" is not a text");
    if (!code.isString())
        throw std::runtime_error("\"countryCode\" is not a text");
    if (!cities.isArray() && !cities.isNull() && !cities.isUndefined())
        throw std::runtime_error("\"cities\" is not a list");
    LocationDataOmbrel record{name.toString(), code.toString(), {}};
    for (const QJsonValue &city : cities.toArray())
        record.cities.append(city.isString() ? city.toString() : city.toVariant().toString());
    return record;
}

QJsonObject LocationDataOmbrel::toJson() const
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("countryCode"), countryCode},
                       {QStringLiteral("cities"), QJsonArray::fromStringList(cities)}};
}

namespace LocationPoolData {

namespace {

bool isJsonContentType(const QString &header)
{
    const QString type = header.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type == QLatin1String("application/json") || type == QLatin1String("text/json")
           || (type.contains(QLatin1Char('/')) && type.section(QLatin1Char('/'), 1).endsWith(QLatin1String("+json")));
}

} // namespace

std::optional<QList<LocationDataOmbrel>> parsePool1(const QString &text)
{
    try {
        QJsonParseError error{};
        const QJsonDocument doc = engine::parseOutsideJsonDocument(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!doc.isArray())
            throw std::runtime_error("the document is not a list");
        QList<LocationDataOmbrel> list;
        for (const QJsonValue &item : doc.array()) {
            if (!item.isObject())
                throw std::runtime_error("a location is not an object");
            list.append(LocationDataOmbrel::fromJson(item.toObject()));
        }
        return list;
    } catch (const std::exception &e) {
        qCInfo(lcServers).noquote() << QStringLiteral("解析位置数据失败: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

std::optional<ordered_json> pool2Countries(const QByteArray &body, const QString &contentType)
{
    if (!isJsonContentType(contentType))
        throw std::runtime_error("the reply is text, not a JSON object");
    const std::optional<ordered_json> parsed = engine::parseOutsideJson(QByteArrayView(body));
    if (!parsed)
        throw std::runtime_error("the reply is not JSON, or nests deeper than " + std::to_string(engine::kOutsideJsonDepth) + " levels");
    const ordered_json &doc = *parsed;
    if (!doc.is_object())
        throw std::runtime_error("the reply is not a JSON object");
    const auto countries = doc.find("countries");
    if (countries == doc.end() || countries->is_null())
        return std::nullopt;
    return *countries;
}

QList<QPair<QString, qint64>> pool2Counts(const ordered_json &countries)
{
    if (!countries.is_object())
        throw std::runtime_error("\"countries\" is not an object");
    QList<QPair<QString, qint64>> list;
    for (auto it = countries.begin(); it != countries.end(); ++it) {
        if (!it.value().is_number_integer())
            throw std::runtime_error("the count of " + it.key() + " is not an integer");
        list.append({QString::fromStdString(it.key()), qint64(it.value().get<std::int64_t>())});
    }
    return list;
}

} // namespace LocationPoolData
