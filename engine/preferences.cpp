#include "engine/preferences.h"
#include "engine/whole_file.h"

#include "engine/outside_json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace engine {
namespace {

using Json = Preferences::Json;

constexpr auto kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Removed members are dropped from the list once they are this many and half of it.
constexpr std::size_t kCompactAfter = 64;

std::string utf8(const QString &s) { return s.toUtf8().toStdString(); }

bool sameValue(const Json &a, const Json &b) { return a.type() == b.type() && a == b; }

// A member as the whole document's dump(2) writes it, one level in.
std::string memberText(const std::string &key, const Json &value)
{
    std::string out = "  " + Json(key).dump() + ": ";
    const std::string inner = value.dump(2);
    out.reserve(out.size() + inner.size());
    for (const char c : inner) {
        out += c;
        if (c == '\n')
            out += "  ";
    }
    return out;
}

// Reads the file's members straight into the store's list: building the whole
// document first would look each key up among the members read before it. The
// values within a member are built as usual.
class MemberReader {
public:
    using Member = std::function<void(std::string key, Json value)>;
    explicit MemberReader(Member member) : m_member(std::move(member)) {}

    bool notAnObject() const { return m_notAnObject; }
    const std::string &error() const { return m_error; }

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t &) { return value(Json(v)); }
    bool string(Json::string_t &v) { return value(Json(std::move(v))); }
    bool binary(Json::binary_t &v) { return value(Json::binary(std::move(v))); }
    bool start_object(std::size_t)
    {
        if (!m_inRoot) {
            m_inRoot = true;
            return true;
        }
        m_open.push_back({Json::object(), {}});
        return true;
    }
    bool key(Json::string_t &k)
    {
        (m_open.empty() ? m_key : m_open.back().second) = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t)
    {
        if (!m_inRoot) {
            m_notAnObject = true;
            return false;
        }
        m_open.push_back({Json::array(), {}});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        m_error = e.what();
        return false;
    }

private:
    bool value(Json v)
    {
        if (!m_inRoot) {
            m_notAnObject = true;
            return false;
        }
        if (m_open.empty()) {
            m_member(m_key, std::move(v));
            return true;
        }
        auto &[container, key] = m_open.back();
        if (container.is_array())
            container.push_back(std::move(v));
        else
            container[key] = std::move(v);
        return true;
    }
    bool close()
    {
        if (m_open.empty())
            return true; // the root's end
        Json done = std::move(m_open.back().first);
        m_open.pop_back();
        return value(std::move(done));
    }

    Member m_member;
    bool m_inRoot = false;
    bool m_notAnObject = false;
    std::string m_key;
    std::vector<std::pair<Json, std::string>> m_open;
    std::string m_error;
};

} // namespace

// One member's write: its new value and text, and once applied what they replaced.
struct Preferences::Change {
    std::string key;
    Json value;
    std::string text;
    std::size_t slot = 0;
    bool added = false;
};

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
    // Set once it is read: empty only before the first load, when no save runs.
    QMutexLocker lock(&m_mutex);
    if (m_path.isEmpty())
        m_path = defaultFilePath();
    return m_path;
}

void Preferences::setFilePath(const QString &path)
{
    QMutexLocker change(&m_changeMutex);
    QMutexLocker lock(&m_mutex);
    m_path = path;
    m_loaded = false;
}

// Runs reader with the store loaded and m_mutex held.
template <typename Read> auto Preferences::read(Read &&reader) const
{
    QMutexLocker lock(&m_mutex);
    if (m_loaded)
        return reader();
    lock.unlock();
    QMutexLocker change(&m_changeMutex);
    lock.relock();
    if (!m_loaded)
        loadLocked();
    return reader();
}

void Preferences::loadLocked() const
{
    if (m_path.isEmpty())
        m_path = defaultFilePath();
    m_loaded = true;
    m_loadError.clear();
    m_entries.clear();
    m_index.clear();
    m_removedCount = 0;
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
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> index;
    // A key the file names twice keeps its first place and its last value.
    MemberReader reader([&](std::string key, Json value) {
        const auto [it, added] = index.emplace(key, entries.size());
        if (added)
            entries.push_back({std::move(key), std::move(value), {}});
        else
            entries[it->second].value = std::move(value);
    });
    bool parsed = false;
    try {
        parsed = Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader);
    } catch (const std::exception &e) {
        m_loadError = QStringLiteral("%1 is not valid JSON: %2").arg(m_path, QString::fromUtf8(e.what()));
        return;
    }
    if (reader.notAnObject()) {
        m_loadError = QStringLiteral("%1 does not hold a JSON object").arg(m_path);
        return;
    }
    if (!parsed) {
        m_loadError = QStringLiteral("%1 is not valid JSON: %2").arg(m_path, QString::fromStdString(reader.error()));
        return;
    }
    for (Entry &entry : entries)
        entry.text = memberText(entry.key, entry.value);
    m_entries = std::move(entries);
    m_index = std::move(index);
}

void Preferences::ensureLoadedForChange() const
{
    if (m_loaded)
        return;
    QMutexLocker lock(&m_mutex);
    loadLocked();
}

void Preferences::reload()
{
    QMutexLocker change(&m_changeMutex);
    QMutexLocker lock(&m_mutex);
    loadLocked();
    if (!m_loadError.isEmpty())
        throw PreferencesError(m_loadError.toStdString());
}

QStringList Preferences::keys() const
{
    return read([this] {
        if (!m_loadError.isEmpty())
            throw PreferencesError(m_loadError.toStdString());
        QStringList out;
        out.reserve(qsizetype(m_index.size()));
        for (const Entry &entry : m_entries)
            if (!entry.removed)
                out.append(QString::fromStdString(entry.key));
        return out;
    });
}

std::optional<Preferences::Json> Preferences::value(const QString &key) const
{
    const std::string k = utf8(key);
    return read([&]() -> std::optional<Json> {
        const auto it = m_index.find(k);
        if (it == m_index.end())
            return std::nullopt;
        return m_entries[it->second].value;
    });
}

bool Preferences::contains(const QString &key) const
{
    const std::string k = utf8(key);
    return read([&] {
        if (!m_loadError.isEmpty())
            throw PreferencesError(m_loadError.toStdString());
        return m_index.count(k) > 0;
    });
}

bool Preferences::change(std::vector<std::pair<std::string, Json>> writes)
{
    QMutexLocker guard(&m_changeMutex);
    ensureLoadedForChange();
    // An unreadable file is never overwritten by a write: it is cleared
    // deliberately (clear()) or left for the user to inspect.
    if (!m_loadError.isEmpty())
        return false;
    // Staged without m_mutex: nobody else alters the entries while the change runs.
    std::vector<Change> changes;
    changes.reserve(writes.size());
    std::unordered_map<std::string, std::size_t> staged;
    for (auto &[key, value] : writes) {
        if (writes.size() > 1) {
            const auto [it, added] = staged.emplace(key, changes.size());
            if (!added) {
                changes[it->second].value = std::move(value);
                continue;
            }
        }
        changes.push_back({std::move(key), std::move(value), {}, 0, false});
    }
    std::size_t additions = 0;
    std::erase_if(changes, [&](Change &c) {
        const auto it = m_index.find(c.key);
        if (it != m_index.end() && sameValue(m_entries[it->second].value, c.value))
            return true;
        c.added = it == m_index.end();
        c.slot = c.added ? 0 : it->second;
        additions += c.added ? 1 : 0;
        c.text = memberText(c.key, c.value);
        return false;
    });
    if (changes.empty())
        return true;

    // Applied a slice at a time, so readers get in between.
    const auto apply = [this](Change &c) {
        if (c.added) {
            c.slot = m_entries.size();
            m_index.emplace(c.key, c.slot);
            m_entries.push_back({c.key, std::move(c.value), std::move(c.text)});
        } else {
            std::swap(m_entries[c.slot].value, c.value);
            std::swap(m_entries[c.slot].text, c.text);
        }
    };
    if (additions > 0) {
        QMutexLocker lock(&m_mutex);
        m_entries.reserve(m_entries.size() + additions);
        m_index.reserve(m_index.size() + additions);
    }
    for (std::size_t from = 0; from < changes.size(); from += kSliceSize) {
        QMutexLocker lock(&m_mutex);
        for (std::size_t i = from; i < std::min(changes.size(), from + kSliceSize); ++i)
            apply(changes[i]);
    }
    if (saveText(fileText()).isEmpty())
        return true;

    // Not saved: the entries go back to what they were, the last change first.
    for (std::size_t done = changes.size(); done > 0;) {
        QMutexLocker lock(&m_mutex);
        for (std::size_t left = std::min(done, kSliceSize); left > 0; --left) {
            Change &c = changes[--done];
            if (c.added) {
                m_index.erase(c.key);
                m_entries.pop_back();
            } else {
                std::swap(m_entries[c.slot].value, c.value);
                std::swap(m_entries[c.slot].text, c.text);
            }
        }
    }
    return false;
}

bool Preferences::setValues(const QList<QPair<QString, Json>> &entries)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.reserve(size_t(entries.size()));
    for (const auto &[key, value] : entries)
        writes.emplace_back(utf8(key), value);
    return change(std::move(writes));
}

bool Preferences::setStrings(const QList<QPair<QString, QString>> &entries)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.reserve(size_t(entries.size()));
    for (const auto &[key, text] : entries)
        writes.emplace_back(utf8(key), Json(utf8(text)));
    return change(std::move(writes));
}

bool Preferences::setInts(const QList<QPair<QString, qint64>> &entries)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.reserve(size_t(entries.size()));
    for (const auto &[key, number] : entries)
        writes.emplace_back(utf8(key), Json(static_cast<std::int64_t>(number)));
    return change(std::move(writes));
}

bool Preferences::setString(const QString &key, const QString &value)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.emplace_back(utf8(key), Json(utf8(value)));
    return change(std::move(writes));
}

bool Preferences::setInt(const QString &key, qint64 value)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.emplace_back(utf8(key), Json(static_cast<std::int64_t>(value)));
    return change(std::move(writes));
}

bool Preferences::setBool(const QString &key, bool value)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.emplace_back(utf8(key), Json(value));
    return change(std::move(writes));
}

bool Preferences::setDouble(const QString &key, double value)
{
    std::vector<std::pair<std::string, Json>> writes;
    writes.emplace_back(utf8(key), Json(value));
    return change(std::move(writes));
}

bool Preferences::remove(const QString &key)
{
    QMutexLocker guard(&m_changeMutex);
    ensureLoadedForChange();
    if (!m_loadError.isEmpty())
        return false;
    const auto it = m_index.find(utf8(key));
    if (it == m_index.end())
        return true;
    const std::size_t slot = it->second;
    {
        QMutexLocker lock(&m_mutex);
        m_index.erase(it);
        m_entries[slot].removed = true;
        ++m_removedCount;
    }
    if (saveText(fileText()).isEmpty()) {
        compactAfterRemovals();
        return true;
    }
    QMutexLocker lock(&m_mutex);
    m_entries[slot].removed = false;
    m_index.emplace(m_entries[slot].key, slot);
    --m_removedCount;
    return false;
}

void Preferences::compactAfterRemovals()
{
    if (m_removedCount < kCompactAfter || m_removedCount * 2 < m_entries.size())
        return;
    // Built beside the list the readers use, then swapped in.
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> index;
    entries.reserve(m_entries.size() - m_removedCount);
    index.reserve(m_entries.size() - m_removedCount);
    for (const Entry &entry : m_entries) {
        if (entry.removed)
            continue;
        index.emplace(entry.key, entries.size());
        entries.push_back(entry);
    }
    QMutexLocker lock(&m_mutex);
    std::swap(m_entries, entries);
    std::swap(m_index, index);
    m_removedCount = 0;
}

bool Preferences::clear()
{
    QMutexLocker guard(&m_changeMutex);
    {
        QMutexLocker lock(&m_mutex);
        if (m_path.isEmpty())
            m_path = defaultFilePath();
    }
    if (!saveText("{}\n").isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_index.clear();
    m_removedCount = 0;
    m_loaded = true;
    m_loadError.clear();
    return true;
}

std::string Preferences::fileText() const
{
    std::size_t size = 4;
    for (const Entry &entry : m_entries)
        size += entry.removed ? 0 : entry.text.size() + 2;
    std::string text;
    text.reserve(size);
    for (const Entry &entry : m_entries) {
        if (entry.removed)
            continue;
        text += text.empty() ? "{\n" : ",\n";
        text += entry.text;
    }
    text += text.empty() ? "{}\n" : "\n}\n";
    return text;
}

QString Preferences::saveText(const std::string &text) const
{
    const QFileInfo info(m_path);
    QDir dir = info.dir();
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return QStringLiteral("cannot make %1").arg(dir.path());
    QFile::setPermissions(dir.absolutePath(), kPrivateDir);
    return writeWholeFile(m_path, QByteArrayView(text.data(), qsizetype(text.size())), kPrivateFile);
}

} // namespace engine
