#pragma once
// Dead properties of the WebDAV server. They live in one file per shared folder
// in a folder of the host's own, never inside the shared tree, so no listing
// shows them; keys are paths relative to the shared folder.
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QString>

namespace share {

class WebdavProperties {
public:
    // Property name "{namespace}local" to the property element, standing alone.
    using Map = QMap<QString, QByteArray>;

    // storeFile empty keeps the properties in memory only.
    explicit WebdavProperties(QString storeFile = {});

    Map get(const QString &relativePath);
    // Replaces the properties of one resource at once; false when they could not be saved.
    bool put(const QString &relativePath, const Map &properties);
    // The resource and all below it.
    void remove(const QString &relativePath);
    void copy(const QString &fromRelative, const QString &toRelative);
    void move(const QString &fromRelative, const QString &toRelative);

private:
    void loadLocked();
    bool saveLocked() const;
    static bool isBelow(const QString &folder, const QString &key);

    QMutex m_mutex;
    QString m_file;
    bool m_loaded = false;
    QJsonObject m_data;
};

} // namespace share
