// Replies of the location-list service for both residential pools. Pool 1: a
// list read once reads the same after its records are written back. Pool 2: a
// reply is refused with std::runtime_error or nlohmann's errors and nothing
// else, and what it gives is what the day-long cache, written as the manager
// writes it, gives back.
#include "fuzz_support.h"
#include "utils/location_pool_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

using nlohmann::ordered_json;

namespace {

const char *const kContentTypes[] = {"application/json", "application/json; charset=utf-8", "text/plain",
                                     "application/problem+json", "Text/JSON", ""};

bool samePool1(const QList<LocationDataOmbrel> &a, const QList<LocationDataOmbrel> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].countryCode != b[i].countryCode || a[i].cities != b[i].cities)
            return false;
    return true;
}

void pool1(const QByteArray &body)
{
    const auto list = LocationPoolData::parsePool1(QString::fromUtf8(body));
    if (!list)
        return;
    QJsonArray written;
    for (const LocationDataOmbrel &location : *list)
        written.append(location.toJson());
    const auto again = LocationPoolData::parsePool1(QString::fromUtf8(QJsonDocument(written).toJson()));
    if (!again || !samePool1(*list, *again))
        std::abort();
}

void pool2(const QByteArray &body, const QString &contentType)
{
    std::optional<ordered_json> countries;
    QList<QPair<QString, qint64>> counts;
    try {
        countries = LocationPoolData::pool2Countries(body, contentType);
        if (!countries)
            return;
        counts = LocationPoolData::pool2Counts(*countries);
    } catch (const std::runtime_error &) {
        return;
    } catch (const nlohmann::json::exception &) {
        return;
    }
    // The manager stores the object as compact JSON text and reads the file back as UTF-8.
    const QString cache = QString::fromStdString(countries->dump());
    if (LocationPoolData::pool2Counts(ordered_json::parse(cache.toStdString())) != counts)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the pool and the reply's content type.
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if (data[0] & 1)
        pool2(body, QString::fromLatin1(kContentTypes[(data[0] >> 1) % std::size(kContentTypes)]));
    else
        pool1(body);
    return 0;
}
