#pragma once
// Chooses the locale at start, loads its table from the assets, flattens it into
// dotted keys, hands the tables to the engine, and switches the locale at run time.
#include "engine/observable.h"
#include "engine/registry.h"
#include "engine/translations.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>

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

private:
    void _loadLocale(const QString &code);
};
