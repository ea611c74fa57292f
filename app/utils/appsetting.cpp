#include "utils/appsetting.h"

#include "engine/preferences.h"
#include "utils/aes256.h"
#include "utils/common_util.h"
#include "utils/log_categories.h"

#include <QDebug>
#include <cmath>
#include <limits>

namespace {

using Json = engine::Preferences::Json;

engine::Preferences &_getPrefs() { return engine::Preferences::instance(); }

std::optional<Json> read(const QString &key)
{
    try {
        return _getPrefs().value(key);
    } catch (...) {
        return std::nullopt;
    }
}

QString jsonText(const Json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    return QString::fromStdString(v.dump());
}

// Shortest decimal form that reads back as the same double, always with a point.
QString realText(double d)
{
    QString s = QString::number(d, 'g', std::numeric_limits<double>::max_digits10);
    for (int precision = 1; precision <= std::numeric_limits<double>::max_digits10; ++precision) {
        const QString candidate = QString::number(d, 'g', precision);
        if (candidate.toDouble() == d) {
            s = candidate;
            break;
        }
    }
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')) && !s.contains(QLatin1String("inf")) && !s.contains(QLatin1String("nan")))
        s += QStringLiteral(".0");
    return s;
}

std::optional<qint64> parseInteger(const QString &text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (t.front() == u'+' || t.front() == u'-') {
        negative = t.front() == u'-';
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return std::nullopt;
    for (const QChar c : t) {
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128 : (c.isDigit() && c.unicode() < 128) || QStringLiteral("abcdefABCDEF").contains(c);
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    const qint64 n = t.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -n : n;
}

} // namespace

QString AppSetting::getUserStringConfig(const QString &key, const QString &defaultValue)
{
    const auto v = read(key);
    if (!v)
        return defaultValue;
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>());
    if (v->is_boolean())
        return v->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (v->is_number_integer())
        return QString::number(v->get<qint64>());
    if (v->is_number_float())
        return realText(v->get<double>());
    return jsonText(*v);
}

qint64 AppSetting::getUserIntConfig(const QString &key, qint64 defaultValue)
{
    const auto v = read(key);
    if (!v)
        return defaultValue;
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_string())
        return parseInteger(QString::fromStdString(v->get<std::string>())).value_or(defaultValue);
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18)
            return defaultValue;
        return qint64(std::trunc(d));
    }
    return defaultValue;
}

bool AppSetting::getUserBoolConfig(const QString &key, bool defaultValue)
{
    const auto v = read(key);
    if (!v)
        return defaultValue;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_string())
        return QString::fromStdString(v->get<std::string>()).toLower() == QLatin1String("true");
    if (v->is_number_integer())
        return v->get<qint64>() != 0;
    return defaultValue;
}

double AppSetting::getUserDoubleConfig(const QString &key, double defaultValue)
{
    const auto v = read(key);
    if (!v)
        return defaultValue;
    if (v->is_number_float())
        return v->get<double>();
    if (v->is_number_integer())
        return double(v->get<qint64>());
    if (v->is_string()) {
        bool ok = false;
        const double d = QString::fromStdString(v->get<std::string>()).trimmed().toDouble(&ok);
        return ok ? d : defaultValue;
    }
    return defaultValue;
}

bool AppSetting::setUserStringConfig(const QString &key, const QString &value)
{
    try {
        return _getPrefs().setString(key, value);
    } catch (...) {
        return false;
    }
}

bool AppSetting::setUserIntConfig(const QString &key, qint64 value)
{
    try {
        return _getPrefs().setInt(key, value);
    } catch (...) {
        return false;
    }
}

bool AppSetting::setUserIntConfigs(const QList<QPair<QString, qint64>> &entries)
{
    try {
        return _getPrefs().setInts(entries);
    } catch (...) {
        return false;
    }
}

AppSetting::Batch &AppSetting::Batch::setUserStringConfig(const QString &key, const QString &value)
{
    m_entries.append({key, QVariant(value)});
    return *this;
}

AppSetting::Batch &AppSetting::Batch::setUserIntConfig(const QString &key, qint64 value)
{
    m_entries.append({key, QVariant(value)});
    return *this;
}

AppSetting::Batch &AppSetting::Batch::setUserBoolConfig(const QString &key, bool value)
{
    m_entries.append({key, QVariant(value)});
    return *this;
}

AppSetting::Batch &AppSetting::Batch::setUserEncStringConfig(const QString &key, const QString &plainText)
{
    try {
        // A secret that does not encipher is left out, never stored as empty.
        if (const std::optional<QString> cipher = AES256::tryEncryptToBase64(CommonUtil::getDeviceId(), plainText))
            m_entries.append({key, QVariant(*cipher)});
        else
            m_complete = false;
    } catch (...) {
        m_complete = false;
    }
    return *this;
}

bool AppSetting::Batch::commit()
{
    try {
        QList<QPair<QString, Json>> values;
        values.reserve(m_entries.size());
        for (const auto &[key, value] : std::as_const(m_entries)) {
            switch (value.typeId()) {
            case QMetaType::Bool:
                values.append({key, Json(value.toBool())});
                break;
            case QMetaType::LongLong:
                values.append({key, Json(static_cast<std::int64_t>(value.toLongLong()))});
                break;
            default:
                values.append({key, Json(value.toString().toUtf8().toStdString())});
                break;
            }
        }
        const bool stored = _getPrefs().setValues(values);
        m_entries.clear();
        return stored && m_complete;
    } catch (...) {
        return false;
    }
}

bool AppSetting::setUserBoolConfig(const QString &key, bool value)
{
    try {
        return _getPrefs().setBool(key, value);
    } catch (...) {
        return false;
    }
}

bool AppSetting::removeUserConfig(const QString &key)
{
    try {
        return _getPrefs().remove(key);
    } catch (...) {
        return false;
    }
}

bool AppSetting::isConfigExist(const QString &key)
{
    // The one operation that lets a store error reach its caller.
    return _getPrefs().contains(key);
}

bool AppSetting::setUserEncStringConfig(const QString &key, const QString &plainText)
{
    try {
        const std::optional<QString> cipher = AES256::tryEncryptToBase64(CommonUtil::getDeviceId(), plainText);
        if (!cipher)
            return false;
        return _getPrefs().setString(key, *cipher);
    } catch (...) {
        return false;
    }
}

QString AppSetting::getUserEncStringConfig(const QString &key)
{
    try {
        const auto v = read(key);
        if (!v)
            return {};
        return AES256::decryptFromBase64(CommonUtil::getDeviceId(), jsonText(*v));
    } catch (...) {
        return {};
    }
}

QString AppSetting::getUserEncOrPlainStringConfig(const QString &key)
{
    try {
        const auto v = read(key);
        if (!v)
            return {};
        const QString stored = jsonText(*v);
        return AES256::tryDecryptFromBase64(CommonUtil::getDeviceId(), stored).value_or(stored);
    } catch (...) {
        return {};
    }
}

bool AppSetting::reencipherSecrets(const QString &oldKey, const QString &newKey, const QPair<QString, QString> &alsoSet)
{
    try {
        auto &prefs = _getPrefs();
        QList<QPair<QString, QString>> entries;
        // Every text is tried, not a list of keys: a secret stored under a key added
        // later is not left behind. Texts in the clear never decipher.
        for (const QString &key : prefs.keys()) {
            const auto v = read(key);
            if (!v || !v->is_string())
                continue;
            const std::optional<QString> plain = AES256::tryDecryptQuietly(oldKey, jsonText(*v));
            if (!plain)
                continue;
            const std::optional<QString> cipher = AES256::tryEncryptToBase64(newKey, *plain);
            if (!cipher)
                return false;
            entries.append({key, *cipher});
        }
        entries.append(alsoSet);
        return prefs.setStrings(entries);
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "cannot encipher the secrets again:" << e.what();
        return false;
    }
}

bool AppSetting::checkAndResetIfCorrupted()
{
    try {
        auto &prefs = _getPrefs();
        prefs.reload();
        prefs.keys();
        return false;
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "preference store is corrupted, resetting:" << e.what();
        _forceResetPrefs();
        return true;
    }
}

void AppSetting::_forceResetPrefs()
{
    try {
        if (_getPrefs().clear())
            qCInfo(lcSettings).noquote() << "preference store cleared";
        else
            qCWarning(lcSettings).noquote() << "clearing the preference store failed as well: cannot write" << _getPrefs().filePath();
    } catch (const std::exception &e) {
        qCWarning(lcSettings).noquote() << "clearing the preference store failed as well:" << e.what();
    }
}
