#include "engine/preferences.h"
#include "engine/whole_file.h"

#include "engine/outside_json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace engine {
namespace {

constexpr auto kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string utf8(const QString &s) { return s.toUtf8().toStdString(); }

} // namespace

Preferences &Preferences::instance()
{
    static Preferences prefs;
    return prefs;
}

QString Preferences::defaultFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Quorvix/preferences.json");
}

QString Preferences::filePath() const
{
    QMutexLocker lock(&m_mutex);
    if (m_path.isEmpty())
        m_path = defaultFilePath();
    return m_path;
}

void Preferences::setFilePath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_loaded = false;
}

void Preferences::loadLocked() const
{
    if (m_path.isEmpty())
        m_path = defaultFilePath();
    m_loaded = true;
    m_loadError.clear();
    m_data = Json::object();
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("cannot open %1: %2").arg(m_path, file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Other programs may write the file: nested past the limit it is as unreadable
    // as malformed text, and is never parsed (copying it would overflow the stack).
    if (!jsonDepthWithin(std::string_view(bytes.constData(), size_t(bytes.size())))) {
        m_loadError = QStringLiteral("%1 is not valid JSON: nested deeper than %2 levels").arg(m_path).arg(kOutsideJsonDepth);
        return;
    }
    try {
        Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!parsed.is_object()) {
            m_loadError = QStringLiteral("%1 does not hold a JSON object").arg(m_path);
            return;
        }
        m_data = std::move(parsed);
    } catch (const std::exception &e) {
        m_loadError = QStringLiteral("%1 is not valid JSON: %2").arg(m_path, QString::fromUtf8(e.what()));
    }
}

void Preferences::ensureLoaded() const
{
    if (!m_loaded)
        loadLocked();
}

void Preferences::reload()
{
    QMutexLocker lock(&m_mutex);
    loadLocked();
    if (!m_loadError.isEmpty())
        throw PreferencesError(m_loadError.toStdString());
}

QStringList Preferences::keys() const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    if (!m_loadError.isEmpty())
        throw PreferencesError(m_loadError.toStdString());
    QStringList out;
    for (const auto &[key, value] : m_data.items())
        out.append(QString::fromStdString(key));
    return out;
}

std::optional<Preferences::Json> Preferences::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    const auto it = m_data.find(utf8(key));
    if (it == m_data.end())
        return std::nullopt;
    return *it;
}

bool Preferences::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    if (!m_loadError.isEmpty())
        throw PreferencesError(m_loadError.toStdString());
    return m_data.contains(utf8(key));
}

bool Preferences::setLocked(const QString &key, Json value)
{
    ensureLoaded();
    // An unreadable file is never overwritten by a single write: it is cleared
    // deliberately (clear()) or left for the user to inspect.
    if (!m_loadError.isEmpty())
        return false;
    const std::string k = utf8(key);
    Json previous;
    const bool had = m_data.contains(k);
    if (had)
        previous = m_data[k];
    if (had && previous.type() == value.type() && previous == value)
        return true;
    m_data[k] = std::move(value);
    if (saveLocked())
        return true;
    if (had)
        m_data[k] = std::move(previous);
    else
        m_data.erase(k);
    return false;
}

bool Preferences::setManyLocked(const QList<QPair<QString, Json>> &entries)
{
    ensureLoaded();
    if (!m_loadError.isEmpty())
        return false;
    Json previous = m_data;
    bool changed = false;
    for (const auto &[key, value] : entries) {
        const auto it = m_data.find(utf8(key));
        if (it != m_data.end() && it->type() == value.type() && *it == value)
            continue;
        m_data[utf8(key)] = value;
        changed = true;
    }
    if (!changed || saveLocked())
        return true;
    m_data = std::move(previous);
    return false;
}

bool Preferences::setValues(const QList<QPair<QString, Json>> &entries)
{
    QMutexLocker lock(&m_mutex);
    return setManyLocked(entries);
}

bool Preferences::setStrings(const QList<QPair<QString, QString>> &entries)
{
    QList<QPair<QString, Json>> values;
    values.reserve(entries.size());
    for (const auto &[key, text] : entries)
        values.append({key, Json(utf8(text))});
    QMutexLocker lock(&m_mutex);
    return setManyLocked(values);
}

bool Preferences::setInts(const QList<QPair<QString, qint64>> &entries)
{
    QList<QPair<QString, Json>> values;
    values.reserve(entries.size());
    for (const auto &[key, number] : entries)
        values.append({key, Json(static_cast<std::int64_t>(number))});
    QMutexLocker lock(&m_mutex);
    return setManyLocked(values);
}

bool Preferences::setString(const QString &key, const QString &value)
{
    QMutexLocker lock(&m_mutex);
    return setLocked(key, Json(utf8(value)));
}

bool Preferences::setInt(const QString &key, qint64 value)
{
    QMutexLocker lock(&m_mutex);
    return setLocked(key, Json(static_cast<std::int64_t>(value)));
}

bool Preferences::setBool(const QString &key, bool value)
{
    QMutexLocker lock(&m_mutex);
    return setLocked(key, Json(value));
}

bool Preferences::setDouble(const QString &key, double value)
{
    QMutexLocker lock(&m_mutex);
    return setLocked(key, Json(value));
}

bool Preferences::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    if (!m_loadError.isEmpty())
        return false;
    const std::string k = utf8(key);
    if (!m_data.contains(k))
        return true;
    Json previous = m_data[k];
    m_data.erase(k);
    if (saveLocked())
        return true;
    m_data[k] = std::move(previous);
    return false;
}

bool Preferences::clear()
{
    QMutexLocker lock(&m_mutex);
    if (m_path.isEmpty())
        m_path = defaultFilePath();
    Json previous = std::move(m_data);
    m_data = Json::object();
    m_loaded = true;
    m_loadError.clear();
    if (saveLocked())
        return true;
    m_data = std::move(previous);
    return false;
}

bool Preferences::saveLocked() const
{
    const QFileInfo info(m_path);
    QDir dir = info.dir();
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return false;
    QFile::setPermissions(dir.absolutePath(), kPrivateDir);
    const std::string text = m_data.dump(2) + '\n';
    return writeWholeFile(m_path, QByteArrayView(text.data(), qsizetype(text.size())), kPrivateFile).isEmpty();
}

} // namespace engine
