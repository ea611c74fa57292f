#include "engine/translations.h"

#include <QMutex>
#include <QRegularExpression>

namespace engine {
namespace {

struct State {
    QMutex mutex;
    QHash<QString, TranslationTable> tables;
    QString locale = QStringLiteral("en_US");
    QString fallback = QStringLiteral("en_US");
};

State &state()
{
    static State s;
    return s;
}

} // namespace

void Translations::addTables(const QHash<QString, TranslationTable> &tables)
{
    QMutexLocker lock(&state().mutex);
    for (auto it = tables.cbegin(); it != tables.cend(); ++it)
        state().tables.insert(it.key(), it.value());
}

void Translations::clearTables()
{
    QMutexLocker lock(&state().mutex);
    state().tables.clear();
}

QHash<QString, TranslationTable> Translations::tables()
{
    QMutexLocker lock(&state().mutex);
    return state().tables;
}

void Translations::setLocale(const QString &language, const QString &country)
{
    QMutexLocker lock(&state().mutex);
    state().locale = language + QLatin1Char('_') + country;
}

QString Translations::localeCode()
{
    QMutexLocker lock(&state().mutex);
    return state().locale;
}

void Translations::setFallbackLocale(const QString &language, const QString &country)
{
    QMutexLocker lock(&state().mutex);
    state().fallback = language + QLatin1Char('_') + country;
}

QString Translations::translate(const QString &key)
{
    QMutexLocker lock(&state().mutex);
    const State &s = state();
    const auto current = s.tables.constFind(s.locale);
    if (current != s.tables.cend()) {
        const auto it = current->constFind(key);
        if (it != current->cend())
            return *it;
    }
    const auto fallback = s.tables.constFind(s.fallback);
    if (fallback != s.tables.cend()) {
        const auto it = fallback->constFind(key);
        if (it != fallback->cend())
            return *it;
    }
    return key;
}

QString Translations::translateParams(const QString &key, const QVariantMap &params)
{
    QString text = translate(key);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const QString value = it.value().toString();
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), value);
        text.replace(QLatin1Char('@') + it.key(), value);
    }
    return text;
}

QString Translations::translateArgs(const QString &key, const QStringList &args)
{
    QString text = translate(key);
    qsizetype from = 0;
    for (const QString &arg : args) {
        const qsizetype at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

} // namespace engine
