#include "controllers/translation_controller.h"

#include "engine/asset_bundle.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMutex>
#include <stdexcept>
#include <utility>

namespace {

QString assetKey(const QString &code) { return QStringLiteral("assets/locales/") + code + QStringLiteral(".json"); }

// The table read ahead of the start, for one locale; taken once.
QMutex preloadMutex;
QString preloadedCode;
std::optional<engine::TranslationTable> preloadedTable;

std::optional<engine::TranslationTable> takePreloaded(const QString &code)
{
    QMutexLocker lock(&preloadMutex);
    if (!preloadedTable || preloadedCode != code)
        return std::nullopt;
    return std::exchange(preloadedTable, std::nullopt);
}

void applyLocale(const QString &code)
{
    const QStringList parts = code.split(QLatin1Char('_'));
    if (parts.size() < 2)
        throw std::runtime_error(QStringLiteral("locale code without country: %1").arg(code).toStdString());
    engine::Translations::setLocale(parts[0], parts[1]);
}

} // namespace

TranslationController::TranslationController() = default;

bool TranslationController::isValidLocaleCode(const QString &code)
{
    // "en_US", "fil_PH": checked by hand, as the start's only regular expression
    // would load the expression compiler before the first frame.
    const qsizetype underscore = code.indexOf(QLatin1Char('_'));
    if (underscore < 2 || underscore > 3 || code.size() != underscore + 3)
        return false;
    const auto all = [&code](qsizetype from, qsizetype to, char first, char last) {
        for (qsizetype i = from; i < to; ++i)
            if (code.at(i) < QLatin1Char(first) || code.at(i) > QLatin1Char(last))
                return false;
        return true;
    };
    return all(0, underscore, 'a', 'z') && all(underscore + 1, code.size(), 'A', 'Z');
}

void TranslationController::_flattenMap(const QString &prefix, const QJsonObject &object, engine::TranslationTable &table)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        const QJsonValue value = it.value();
        switch (value.type()) {
        case QJsonValue::Object:
            _flattenMap(key, value.toObject(), table);
            break;
        case QJsonValue::String:
            table.insert(key, value.toString());
            break;
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            break;
        case QJsonValue::Bool:
            table.insert(key, value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            break;
        case QJsonValue::Double: {
            const double d = value.toDouble();
            table.insert(key, d == qint64(d) ? QString::number(qint64(d)) : QString::number(d));
            break;
        }
        case QJsonValue::Array:
            table.insert(key, QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
            break;
        }
    }
}

std::optional<engine::TranslationTable> TranslationController::_readTable(const QString &code, QString *error)
{
    if (!isValidLocaleCode(code)) {
        *error = QStringLiteral("not a locale code");
        return std::nullopt;
    }
    const auto bytes = engine::AssetBundle::load(assetKey(code));
    if (!bytes) {
        *error = QStringLiteral("asset not found");
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    if (!doc.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    engine::TranslationTable table;
    _flattenMap(QString(), doc.object(), table);
    return table;
}

void TranslationController::_loadLocale(const QString &code)
{
    QString error;
    std::optional<engine::TranslationTable> table = takePreloaded(code);
    if (!table)
        table = _readTable(code, &error);
    if (table) {
        translations.insert(code, *table);
        return;
    }
    qCWarning(lcI18n).noquote() << QStringLiteral("Error loading locale file %1: %2").arg(code, error);
    if (code != QLatin1String("en_US"))
        _loadLocale(QStringLiteral("en_US"));
}

QString TranslationController::startLocaleCode()
{
    const QString stored = Setting::appLanguage.stored();
    if (!stored.isEmpty())
        return stored;
    const QLocale device;
    const QString language = QLocale::languageToCode(device.language(), QLocale::ISO639Part1);
    QString country = QLocale::territoryToCode(device.territory());
    if (country.isEmpty() || device.territory() == QLocale::AnyTerritory)
        country = QStringLiteral("US");
    const QString code = language + QLatin1Char('_') + country;
    if (!isValidLocaleCode(code) || !engine::AssetBundle::exists(assetKey(code)))
        return QStringLiteral("en_US");
    return code;
}

void TranslationController::preloadStartTable()
{
    const QString code = startLocaleCode();
    QString error;
    std::optional<engine::TranslationTable> table = _readTable(code, &error);
    // A table that cannot be read is left to the start, which reports it.
    if (!table)
        return;
    QMutexLocker lock(&preloadMutex);
    preloadedCode = code;
    preloadedTable = std::move(table);
}

QCoro::Task<> TranslationController::initTranslations()
{
    try {
        const bool stored = !Setting::appLanguage.stored().isEmpty();
        const QString code = startLocaleCode();
        if (!stored)
            Setting::appLanguage.set(code);
        _loadLocale(code);
        currentLocale.set(code);
        engine::Translations::addTables(translations);
        engine::Translations::setFallbackLocale(QStringLiteral("en"), QStringLiteral("US"));
        applyLocale(code);
    } catch (const std::exception &e) {
        qCWarning(lcI18n).noquote() << "Error initializing translations:" << e.what();
    }
    co_return;
}

QCoro::Task<> TranslationController::changeLocale(QString code)
{
    _loadLocale(code);
    if (!translations.contains(code))
        co_return;
    const QString previous = currentLocale.value();
    Setting::appLanguage.set(code);
    currentLocale.set(code);
    engine::Translations::clearTables();
    engine::Translations::addTables({{code, translations.value(code)}});
    try {
        applyLocale(code);
    } catch (const std::exception &e) {
        qCWarning(lcI18n).noquote() << "Error changing locale:" << e.what();
    }
    if (previous != code)
        translations.remove(previous);
    co_return;
}
