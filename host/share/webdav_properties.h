#pragma once
// Dead properties of the WebDAV server. They live in one file per shared folder
// in a folder of the host's own, never inside the shared tree, so no listing
// shows them; keys are paths relative to the shared folder.
//
// The file's first line is the whole store as one JSON object; each change
// after it is one appended line, so a change costs its own size. The file is
// written whole again only when the appended lines outweigh the store. A file
// that does not read back within the bounds below is set aside as ".corrupt".
#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>

class QJsonObject;

namespace share {

class WebdavProperties {
public:
    // Property name "{namespace}local" to the property element, standing alone.
    using Map = QMap<QString, QByteArray>;

    // Bounds, in UTF-8 bytes: of one resource's names and elements, and of the
    // whole store, paths included.
    static constexpr qint64 kResourceBytes = 64 * 1024;
    static constexpr qint64 kStoreBytes = 16 * 1024 * 1024;

    // storeFile empty keeps the properties in memory only.
    explicit WebdavProperties(QString storeFile = {}, qint64 resourceBytes = kResourceBytes, qint64 storeBytes = kStoreBytes);

    Map get(const QString &relativePath);
    // Replaces the properties of one resource at once; false, changing nothing,
    // when they pass a bound or cannot be saved.
    bool put(const QString &relativePath, const Map &properties);
    // The resource and all below it.
    void remove(const QString &relativePath);
    // Whether the properties of fromRelative and all below it fit at toRelative.
    bool fits(const QString &fromRelative, const QString &toRelative);
    // Replaces what lies at toRelative with the properties of fromRelative and
    // all below it; false, changing nothing, when the store would pass its bound.
    bool copy(const QString &fromRelative, const QString &toRelative);
    // As copy, then drops them at fromRelative; when they do not fit they are dropped.
    bool move(const QString &fromRelative, const QString &toRelative);

private:
    void loadLocked();
    bool readLocked(const QByteArray &text, bool &tornTail, QString &why);
    void setAsideLocked(const QString &why);
    bool commitLocked(const QJsonObject &change);
    bool persistLocked(const QJsonObject &change);
    bool writeAllLocked();
    qint64 bytesAfterCopyLocked(const QString &fromRelative, const QString &toRelative, bool move) const;

    QMutex m_mutex;
    QString m_file;
    qint64 m_resourceLimit;
    qint64 m_storeLimit;
    bool m_loaded = false;
    bool m_onDisk = false; // the file holds the store's first line
    QMap<QString, Map> m_data;
    qint64 m_bytes = 0;         // what m_data costs against the store's bound
    qint64 m_snapshotBytes = 0; // the file's first line, at its last full write
    qint64 m_appendedBytes = 0; // the lines after it
};

} // namespace share
