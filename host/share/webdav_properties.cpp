#include "host/share/webdav_properties.h"

#include "engine/outside_json.h"
#include "engine/whole_file.h"
#include "host/share/share_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QtDebug>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace share {

namespace {

using PropertyMap = WebdavProperties::Map;
using PropertyStore = QMap<QString, PropertyMap>;
// Each key a change touched, with what it held before (none: absent), in order.
using PropertyUndo = std::vector<std::pair<QString, std::optional<PropertyMap>>>;

// Appended lines may reach the first line's size before the file is written whole again.
constexpr qint64 kLeastAppendedBytes = 1 << 20;

bool isBelowFolder(const QString &folder, const QString &key)
{
    return folder.isEmpty() || key == folder || key.startsWith(folder + u'/');
}

QString movedKey(const QString &key, const QString &from, const QString &to)
{
    const QString rest = key.mid(from.size());
    return to.isEmpty() ? rest.mid(1) : to + rest;
}

qint64 propertyBytes(const PropertyMap &properties)
{
    qint64 bytes = 0;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        bytes += it.key().toUtf8().size() + it.value().size();
    return bytes;
}

qint64 entryBytes(const QString &path, const PropertyMap &properties) { return path.toUtf8().size() + propertyBytes(properties); }

void setEntry(PropertyStore &store, const QString &key, const PropertyMap &properties, PropertyUndo *undo)
{
    if (undo)
        undo->emplace_back(key, store.contains(key) ? std::optional(store.value(key)) : std::nullopt);
    if (properties.isEmpty())
        store.remove(key);
    else
        store.insert(key, properties);
}

std::optional<PropertyMap> propertiesFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    PropertyMap properties;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        properties.insert(it.key(), it.value().toString().toUtf8());
    }
    return properties;
}

QJsonObject jsonOf(const PropertyMap &properties)
{
    QJsonObject object;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        object.insert(it.key(), QString::fromUtf8(it.value()));
    return object;
}

QByteArray lineOf(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// One change, as it is appended: {"op": "put", "path", "properties"}, {"op": "remove", "path"}
// or {"op": "copy" or "move", "from", "to"}. False, changing nothing, when it is none of these.
bool applyPropertyChange(PropertyStore &store, const QJsonObject &change, PropertyUndo *undo)
{
    const QString op = change.value(QStringLiteral("op")).toString();
    const auto removeTree = [&](const QString &folder) {
        for (const QString &key : store.keys()) {
            if (isBelowFolder(folder, key))
                setEntry(store, key, {}, undo);
        }
    };
    if (op == u"put") {
        const QJsonValue path = change.value(QStringLiteral("path"));
        const std::optional<PropertyMap> properties = propertiesFrom(change.value(QStringLiteral("properties")));
        if (!path.isString() || !properties)
            return false;
        setEntry(store, path.toString(), *properties, undo);
        return true;
    }
    if (op == u"remove") {
        const QJsonValue path = change.value(QStringLiteral("path"));
        if (!path.isString())
            return false;
        removeTree(path.toString());
        return true;
    }
    const QJsonValue from = change.value(QStringLiteral("from"));
    const QJsonValue to = change.value(QStringLiteral("to"));
    if ((op != u"copy" && op != u"move") || !from.isString() || !to.isString())
        return false;
    PropertyStore copies;
    for (auto it = store.begin(); it != store.end(); ++it) {
        if (isBelowFolder(from.toString(), it.key()))
            copies.insert(movedKey(it.key(), from.toString(), to.toString()), it.value());
    }
    if (op == u"move")
        removeTree(from.toString());
    removeTree(to.toString()); // the copy replaces what was there
    for (auto it = copies.begin(); it != copies.end(); ++it)
        setEntry(store, it.key(), it.value(), undo);
    return true;
}

} // namespace

WebdavProperties::WebdavProperties(QString storeFile, qint64 resourceBytes, qint64 storeBytes)
    : m_file(std::move(storeFile)), m_resourceLimit(resourceBytes), m_storeLimit(storeBytes)
{
}

void WebdavProperties::loadLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QFile file(m_file);
    if (m_file.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    // Escaped JSON is at most twice the text it holds, and the appended lines at most the first line again.
    const qint64 largest = 8 * m_storeLimit + 2 * kLeastAppendedBytes;
    if (file.size() > largest) {
        file.close();
        setAsideLocked(QStringLiteral("larger than %1 bytes").arg(largest));
        return;
    }
    const QByteArray text = file.readAll();
    file.close();
    bool tornTail = false;
    QString why;
    if (!readLocked(text, tornTail, why)) {
        m_data.clear();
        m_bytes = 0;
        setAsideLocked(why);
        return;
    }
    m_onDisk = true;
    // A line cut short by a crash, or the one line of an older store: the next
    // line appended must not run on from it.
    if (tornTail || !text.endsWith('\n'))
        writeAllLocked();
}

bool WebdavProperties::readLocked(const QByteArray &text, bool &tornTail, QString &why)
{
    const QList<QByteArray> lines = text.split('\n');
    QJsonParseError error{};
    const QJsonDocument snapshot = engine::parseOutsideJsonDocument(lines.first(), &error);
    if (!snapshot.isObject()) {
        why = error.error == QJsonParseError::NoError ? QStringLiteral("not an object") : error.errorString();
        return false;
    }
    const QJsonObject object = snapshot.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<PropertyMap> properties = propertiesFrom(it.value());
        if (!properties) {
            why = QStringLiteral("the entry of \"%1\" is not a property map").arg(it.key());
            return false;
        }
        if (!properties->isEmpty())
            m_data.insert(it.key(), *properties);
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QJsonDocument change = engine::parseOutsideJsonDocument(lines[i], &error);
        if (change.isObject() && applyPropertyChange(m_data, change.object(), nullptr))
            continue;
        if (i == lines.size() - 1) {
            tornTail = true;
            break;
        }
        why = QStringLiteral("change %1 malformed").arg(i);
        return false;
    }
    m_bytes = 0;
    for (auto it = m_data.begin(); it != m_data.end(); ++it) {
        if (propertyBytes(it.value()) > m_resourceLimit) {
            why = QStringLiteral("the properties of \"%1\" pass %2 bytes").arg(it.key()).arg(m_resourceLimit);
            return false;
        }
        m_bytes += entryBytes(it.key(), it.value());
    }
    if (m_bytes > m_storeLimit) {
        why = QStringLiteral("the properties pass %1 bytes").arg(m_storeLimit);
        return false;
    }
    m_snapshotBytes = lines.first().size() + 1;
    m_appendedBytes = text.size() - m_snapshotBytes;
    return true;
}

// The file is kept for inspection rather than overwritten at the next change.
void WebdavProperties::setAsideLocked(const QString &why)
{
    const QString aside = m_file + QStringLiteral(".corrupt");
    QFile::remove(aside);
    QFile::rename(m_file, aside);
    m_onDisk = false;
    qCInfo(lcShareWebdav).noquote() << QStringLiteral("property store %1 refused (%2): set aside as %3, properties start empty").arg(m_file, why, aside);
}

bool WebdavProperties::writeAllLocked()
{
    if (m_file.isEmpty())
        return true;
    QJsonObject object;
    for (auto it = m_data.begin(); it != m_data.end(); ++it)
        object.insert(it.key(), jsonOf(it.value()));
    const QByteArray line = lineOf(object);
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    if (!engine::writeWholeFile(m_file, line).isEmpty())
        return false;
    m_onDisk = true;
    m_snapshotBytes = line.size();
    m_appendedBytes = 0;
    return true;
}

bool WebdavProperties::persistLocked(const QJsonObject &change)
{
    if (m_file.isEmpty())
        return true;
    const QByteArray line = lineOf(change);
    if (!m_onDisk || !QFile::exists(m_file) || m_appendedBytes + line.size() > qMax(kLeastAppendedBytes, m_snapshotBytes))
        return writeAllLocked();
    QFile file(m_file);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() && file.flush()) {
        m_appendedBytes += line.size();
        return true;
    }
    // A line written in part would spoil the next: the whole store goes again.
    file.close();
    return writeAllLocked();
}

bool WebdavProperties::commitLocked(const QJsonObject &change)
{
    PropertyUndo undo;
    applyPropertyChange(m_data, change, &undo);
    QHash<QString, qint64> before; // each touched key's cost before the change
    for (const auto &[key, previous] : undo) {
        if (!before.contains(key))
            before.insert(key, previous ? entryBytes(key, *previous) : 0);
    }
    const qint64 bytesBefore = m_bytes;
    for (auto it = before.begin(); it != before.end(); ++it)
        m_bytes += (m_data.contains(it.key()) ? entryBytes(it.key(), m_data.value(it.key())) : 0) - it.value();
    if (persistLocked(change))
        return true;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        if (it->second)
            m_data.insert(it->first, *it->second);
        else
            m_data.remove(it->first);
    }
    m_bytes = bytesBefore;
    return false;
}

WebdavProperties::Map WebdavProperties::get(const QString &relativePath)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    return m_data.value(relativePath);
}

bool WebdavProperties::put(const QString &relativePath, const Map &properties)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    if (propertyBytes(properties) > m_resourceLimit)
        return false;
    const qint64 after = m_bytes - (m_data.contains(relativePath) ? entryBytes(relativePath, m_data.value(relativePath)) : 0)
                         + (properties.isEmpty() ? 0 : entryBytes(relativePath, properties));
    if (after > m_storeLimit && after > m_bytes)
        return false;
    return commitLocked({{"op", "put"}, {"path", relativePath}, {"properties", jsonOf(properties)}});
}

void WebdavProperties::remove(const QString &relativePath)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    const bool any = std::any_of(m_data.keyBegin(), m_data.keyEnd(), [&](const QString &key) { return isBelowFolder(relativePath, key); });
    if (any)
        commitLocked({{"op", "remove"}, {"path", relativePath}});
}

qint64 WebdavProperties::bytesAfterCopyLocked(const QString &fromRelative, const QString &toRelative, bool move) const
{
    qint64 after = m_bytes;
    for (auto it = m_data.begin(); it != m_data.end(); ++it) {
        if (isBelowFolder(toRelative, it.key()) || (move && isBelowFolder(fromRelative, it.key())))
            after -= entryBytes(it.key(), it.value());
        if (isBelowFolder(fromRelative, it.key()))
            after += entryBytes(movedKey(it.key(), fromRelative, toRelative), it.value());
    }
    return after;
}

bool WebdavProperties::fits(const QString &fromRelative, const QString &toRelative)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    const qint64 after = bytesAfterCopyLocked(fromRelative, toRelative, false);
    return after <= m_storeLimit || after <= m_bytes;
}

bool WebdavProperties::copy(const QString &fromRelative, const QString &toRelative)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    const qint64 after = bytesAfterCopyLocked(fromRelative, toRelative, false);
    if (after > m_storeLimit && after > m_bytes)
        return false;
    return commitLocked({{"op", "copy"}, {"from", fromRelative}, {"to", toRelative}});
}

bool WebdavProperties::move(const QString &fromRelative, const QString &toRelative)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    const qint64 after = bytesAfterCopyLocked(fromRelative, toRelative, true);
    if (after > m_storeLimit && after > m_bytes) {
        commitLocked({{"op", "remove"}, {"path", fromRelative}});
        commitLocked({{"op", "remove"}, {"path", toRelative}});
        return false;
    }
    return commitLocked({{"op", "move"}, {"from", fromRelative}, {"to", toRelative}});
}

} // namespace share
