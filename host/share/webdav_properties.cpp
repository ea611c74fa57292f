#include "host/share/webdav_properties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

namespace share {

WebdavProperties::WebdavProperties(QString storeFile) : m_file(std::move(storeFile)) {}

bool WebdavProperties::isBelow(const QString &folder, const QString &key)
{
    return folder.isEmpty() || key == folder || key.startsWith(folder + u'/');
}

void WebdavProperties::loadLocked()
{
    if (m_loaded)
        return;
    m_loaded = true;
    QFile file(m_file);
    if (m_file.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isObject()) {
        m_data = document.object();
    } else {
        // Keep the unreadable file for inspection rather than overwrite it at the next change.
        std::fprintf(stderr, "[webdav] property store %s unreadable: %s\n", qPrintable(m_file), qPrintable(error.errorString()));
        QFile::rename(m_file, m_file + QStringLiteral(".corrupt"));
    }
}

bool WebdavProperties::saveLocked() const
{
    if (m_file.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(m_data).toJson(QJsonDocument::Compact));
    return file.commit();
}

WebdavProperties::Map WebdavProperties::get(const QString &relativePath)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    Map properties;
    const QJsonObject stored = m_data.value(relativePath).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        properties.insert(it.key(), it.value().toString().toUtf8());
    return properties;
}

bool WebdavProperties::put(const QString &relativePath, const Map &properties)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    const QJsonObject before = m_data;
    QJsonObject stored;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        stored.insert(it.key(), QString::fromUtf8(it.value()));
    if (stored.isEmpty())
        m_data.remove(relativePath);
    else
        m_data.insert(relativePath, stored);
    if (saveLocked())
        return true;
    m_data = before;
    return false;
}

void WebdavProperties::remove(const QString &relativePath)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    for (const QString &key : m_data.keys()) {
        if (isBelow(relativePath, key))
            m_data.remove(key);
    }
    saveLocked();
}

void WebdavProperties::copy(const QString &fromRelative, const QString &toRelative)
{
    QMutexLocker guard(&m_mutex);
    loadLocked();
    for (const QString &key : m_data.keys()) {
        if (isBelow(toRelative, key))
            m_data.remove(key); // the copy replaces what was there
    }
    const QJsonObject snapshot = m_data;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (isBelow(fromRelative, it.key())) {
            const QString rest = it.key().mid(fromRelative.size());
            m_data.insert(toRelative.isEmpty() ? rest.mid(1) : toRelative + rest, it.value());
        }
    }
    saveLocked();
}

void WebdavProperties::move(const QString &fromRelative, const QString &toRelative)
{
    copy(fromRelative, toRelative);
    remove(fromRelative);
}

} // namespace share
