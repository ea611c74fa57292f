#pragma once
// The key-value preferences plug-in: one JSON object file,
// $XDG_CONFIG_HOME/Quorvix/preferences.json (default ~/.config/Quorvix), written
// whole and atomically with mode 0600 in a folder with mode 0700, at each change.
// Kinds: a text is a JSON string, an integer a JSON integer, a boolean true or
// false, a real a JSON number with a fraction or an exponent. Key order is kept.
//
// The members are kept in the file's order with an index by key beside them, and
// each keeps the text it is saved as: finding a key costs the same among 100 keys
// as among 100,000, and a save joins the texts. Any thread may call it. One change
// runs at a time; while a large one applies itself, readers get in between its
// slices rather than waiting for the whole of it, and nobody waits for its file.
#include "engine/export.h"
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

QUORVIX_ENGINE_API_BEGIN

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

    // A large change applies itself this many members at a time.
    static constexpr std::size_t kSliceSize = 4096;

private:
    struct Entry {
        std::string key;
        Json value;
        std::string text; // the member as the file holds it: "  \"key\": value"
        bool removed = false;
    };
    struct Change;

    Preferences() = default;
    template <typename Read> auto read(Read &&reader) const;
    // The caller holds m_changeMutex and m_mutex.
    void loadLocked() const;
    // With m_changeMutex held: loads the file once.
    void ensureLoadedForChange() const;
    bool change(std::vector<std::pair<std::string, Json>> writes);
    // The whole file, from the entries; with m_changeMutex held.
    std::string fileText() const;
    QString saveText(const std::string &text) const;
    void compactAfterRemovals();

    // Held by a change from its first look at the entries to its save, and by a
    // load: whoever holds it may read the entries without m_mutex, since nobody
    // else alters them meanwhile.
    mutable QMutex m_changeMutex;
    // Held by readers, and by a change while it alters the entries.
    mutable QMutex m_mutex;
    mutable QString m_path;
    mutable std::vector<Entry> m_entries;
    mutable std::unordered_map<std::string, std::size_t> m_index;
    mutable std::size_t m_removedCount = 0;
    mutable bool m_loaded = false;
    mutable QString m_loadError; // non-empty while the file cannot be read
};

} // namespace engine

QUORVIX_ENGINE_API_END
