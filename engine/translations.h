#pragma once
// The reactive state layer's translation tables: one flat table (dotted key to
// text) per locale code, a current locale and a fallback locale. Lookups fall
// back to the fallback locale's table and then to the key itself.
#include "engine/export.h"
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

using TranslationTable = QHash<QString, QString>;

class Translations {
public:
    static void addTables(const QHash<QString, TranslationTable> &tables);
    static void clearTables();
    static QHash<QString, TranslationTable> tables();
    static void setLocale(const QString &language, const QString &country);
    static QString localeCode(); // "en_US"
    static void setFallbackLocale(const QString &language, const QString &country);

    static QString translate(const QString &key);
    // "{name}" and "@name" placeholders replaced from params.
    static QString translateParams(const QString &key, const QVariantMap &params);
    // "%s" placeholders replaced in order.
    static QString translateArgs(const QString &key, const QStringList &args);
};

inline QString tr(const QString &key) { return Translations::translate(key); }
inline QString tr(const QString &key, const QVariantMap &params) { return Translations::translateParams(key, params); }
// The screens' short form, read at each build so a locale change shows at the next one.
inline QString t(const char *key) { return tr(QString::fromLatin1(key)); }

} // namespace engine

QUORVIX_ENGINE_API_END
