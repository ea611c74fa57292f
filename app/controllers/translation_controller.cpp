#include "controllers/translation_controller.h"

#include "engine/asset_bundle.h"
#include "utils/appsetting.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <stdexcept>

namespace {

QString assetKey(const QString &code) { return QStringLiteral("assets/locales/") + code + QStringLiteral(".json"); }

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
    static const QRegularExpression pattern(QStringLiteral("^[a-z]{2,3}_[A-Z]{2}$"));
    return pattern.match(code).hasMatch();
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

void TranslationController::_loadLocale(const QString &code)
{
    try {
        if (!isValidLocaleCode(code))
            throw std::runtime_error("not a locale code");
        const auto bytes = engine::AssetBundle::load(assetKey(code));
        if (!bytes)
            throw std::runtime_error("asset not found");
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
        if (!doc.isObject())
            throw std::runtime_error(error.error != QJsonParseError::NoError ? error.errorString().toStdString() : "not a JSON object");
        engine::TranslationTable table;
        _flattenMap(QString(), doc.object(), table);
        translations.insert(code, table);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Error loading locale file %1: %2").arg(code, QString::fromUtf8(e.what()));
        if (code != QLatin1String("en_US"))
            _loadLocale(QStringLiteral("en_US"));
    }
}

QCoro::Task<> TranslationController::initTranslations()
{
    try {
        QString code = AppSetting::getUserStringConfig(QStringLiteral("app_language"), QString());
        if (code.isEmpty()) {
            const QLocale device;
            const QString language = QLocale::languageToCode(device.language(), QLocale::ISO639Part1);
            QString country = QLocale::territoryToCode(device.territory());
            if (country.isEmpty() || device.territory() == QLocale::AnyTerritory)
                country = QStringLiteral("US");
            code = language + QLatin1Char('_') + country;
            if (!isValidLocaleCode(code) || !engine::AssetBundle::exists(assetKey(code)))
                code = QStringLiteral("en_US");
            AppSetting::setUserStringConfig(QStringLiteral("app_language"), code);
        }
        _loadLocale(code);
        currentLocale.set(code);
        engine::Translations::addTables(translations);
        engine::Translations::setFallbackLocale(QStringLiteral("en"), QStringLiteral("US"));
        applyLocale(code);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error initializing translations:" << e.what();
    }
    co_return;
}

QCoro::Task<> TranslationController::changeLocale(QString code)
{
    _loadLocale(code);
    if (!translations.contains(code))
        co_return;
    const QString previous = currentLocale.value();
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), code);
    currentLocale.set(code);
    engine::Translations::clearTables();
    engine::Translations::addTables({{code, translations.value(code)}});
    try {
        applyLocale(code);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Error changing locale:" << e.what();
    }
    if (previous != code)
        translations.remove(previous);
    co_return;
}
