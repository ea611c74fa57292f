#include "utils/remote_config.h"

#include "engine/outside_json.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>

namespace RemoteConfig {

namespace {

bool isNumberOne(const nlohmann::json &document, const char *key)
{
    const auto it = document.find(key);
    return it != document.end() && it->is_number() && *it == 1;
}

} // namespace

QStringList localOnlyKeys()
{
    return {Setting::chromePath.key(), Setting::webdavMaxUploadBytes.key(), Setting::webdavMinFreeBytes.key()};
}

// A remote value as the text it is stored as: a text as itself, a boolean as
// "true" or "false", anything else as its compact JSON.
static QString valueText(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromStdString(value.dump());
}

Reading read(const nlohmann::json &document)
{
    Reading reading;
    if (!document.is_object() || (!isNumberOne(document, "status") && !isNumberOne(document, "result")))
        return reading;
    const auto configs = document.find("configs");
    if (configs == document.end() || configs->is_null())
        return reading;
    if (!configs->is_array()) {
        reading.outcome = Reading::Malformed;
        reading.error = QStringLiteral("\"configs\" is not a list");
        return reading;
    }
    const QStringList localOnly = localOnlyKeys();
    reading.outcome = Reading::Accepted;
    // A malformed entry ends the reading; the entries before it still count.
    for (const nlohmann::json &entry : *configs) {
        if (!entry.is_object()) {
            reading.outcome = Reading::Malformed;
            reading.error = QStringLiteral("an entry of \"configs\" is not an object");
            break;
        }
        const auto name = entry.find("name");
        const auto value = entry.find("value");
        if (name == entry.end() || name->is_null() || value == entry.end() || value->is_null())
            continue;
        if (!name->is_string()) {
            reading.outcome = Reading::Malformed;
            reading.error = QStringLiteral("a \"name\" of \"configs\" is not a text");
            break;
        }
        const QString key = QString::fromStdString(name->get<std::string>());
        if (localOnly.contains(key)) {
            qCWarning(lcConfig).noquote() << "The configuration may not set " + key;
            continue;
        }
        reading.entries.append({key, valueText(*value)});
    }
    return reading;
}

std::optional<nlohmann::json> parseDocument(std::string_view text)
{
    // Level 2 is an entry of "configs".
    return engine::parseOutsideJsonDroppingDeep(text, 2, [](const nlohmann::json &partial) {
        const auto name = partial.is_object() ? partial.find("name") : partial.end();
        const QString what = name != partial.end() && name->is_string()
                                 ? QStringLiteral("the entry \"%1\"").arg(QString::fromStdString(name->get<std::string>()))
                                 : QStringLiteral("a part");
        qCWarning(lcConfig).noquote() << QStringLiteral("Skipped %1 of the configuration: nested deeper than %2 levels")
                                    .arg(what)
                                    .arg(engine::kOutsideJsonDepth);
    });
}

} // namespace RemoteConfig
