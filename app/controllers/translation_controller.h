#pragma once
// Chooses the locale at start, loads its table from the assets, flattens it into
// dotted keys, hands the tables to the engine, and switches the locale at run time.
#include "engine/observable.h"
#include "engine/registry.h"
#include "engine/translations.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <optional>

class TranslationController : public engine::Service {
    Q_OBJECT
public:
    TranslationController();

    QCoro::Task<> initTranslations();
    QCoro::Task<> changeLocale(QString code);

    QHash<QString, engine::TranslationTable> translations;
    engine::Observable<QString> currentLocale{QStringLiteral("en_US")};

    // A code becomes part of an asset path only in this form ("en_US", "zh_TW").
    static bool isValidLocaleCode(const QString &code);
    static void _flattenMap(const QString &prefix, const QJsonObject &object, engine::TranslationTable &table);

    // The locale the start will load: the stored "app_language", else the device's
    // (without storing it).
    static QString startLocaleCode();
    // Reads and flattens that locale's table ahead of the start, on another thread
    // while the application object is built; the start's load then takes it
    // instead of reading the asset again.
    static void preloadStartTable();

private:
    void _loadLocale(const QString &code);
    static std::optional<engine::TranslationTable> _readTable(const QString &code, QString *error);
};
