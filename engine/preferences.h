#pragma once
// The key-value preferences plug-in: one JSON object file,
// $XDG_CONFIG_HOME/Quorvix/preferences.json (default ~/.config/Quorvix), written
// whole and atomically with mode 0600 in a folder with mode 0700, at each change.
// Kinds: a text is a JSON string, an integer a JSON integer, a boolean true or
// false, a real a JSON number with a fraction or an exponent. Key order is kept.
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace engine {

class PreferencesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Preferences {
public:
    using Json = nlohmann::ordered_json;

    static Preferences &instance();
    static QString defaultFilePath();

    // Reads the file again. A file that does not parse leaves the store unreadable:
    // reload() and keys() throw PreferencesError until clear() succeeds.
    void reload();
    QStringList keys() const;

    std::optional<Json> value(const QString &key) const;
    bool contains(const QString &key) const;

    // Each write replaces the key's value and kind and saves the file, unless the key
    // already holds that value of that kind; false when saving failed.
    bool setString(const QString &key, const QString &value);
    bool setInt(const QString &key, qint64 value);
    bool setBool(const QString &key, bool value);
    bool setDouble(const QString &key, double value);
    bool remove(const QString &key);
    // Sets every value of entries, each of its own kind, in order (a later entry of a key
    // wins) with one save; nothing changes when saving failed. A write that changes
    // nothing saves nothing. setStrings and setInts are the same for one kind.
    bool setValues(const QList<QPair<QString, Json>> &entries);
    bool setStrings(const QList<QPair<QString, QString>> &entries);
    bool setInts(const QList<QPair<QString, qint64>> &entries);
    bool clear();

    QString filePath() const;
    // Tests point the store at another file; the next access loads it.
    void setFilePath(const QString &path);

private:
    Preferences() = default;
    void ensureLoaded() const;
    void loadLocked() const;
    bool setLocked(const QString &key, Json value);
    bool setManyLocked(const QList<QPair<QString, Json>> &entries);
    bool saveLocked() const;

    mutable QMutex m_mutex;
    mutable QString m_path;
    mutable Json m_data = Json::object();
    mutable bool m_loaded = false;
    mutable QString m_loadError; // non-empty while the file cannot be read
};

} // namespace engine
