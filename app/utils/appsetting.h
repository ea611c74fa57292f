#pragma once
// The app's one access to its settings: typed reads and writes by key over the
// engine's preference store. Each key, its type and its default are declared once
// in utils/settings.h, which the app reads them through. Nothing is cached: every
// call reads the store. Getters never throw; a value stored as text (the remote
// configuration writes only text) is converted.
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

class AppSetting {
public:
    // Several settings of any kind, stored with one write of the store when committed
    // (a settings page's Save): the keys keep the order given, and a later value of a
    // key wins. Nothing is stored before commit().
    class Batch {
    public:
        Batch &setUserStringConfig(const QString &key, const QString &value);
        Batch &setUserIntConfig(const QString &key, qint64 value);
        Batch &setUserBoolConfig(const QString &key, bool value);
        Batch &setUserEncStringConfig(const QString &key, const QString &plainText);
        // False when the store refused the write (nothing of it is then stored) or a
        // value could not be enciphered (that key is left out).
        bool commit();

    private:
        QList<QPair<QString, QVariant>> m_entries;
        bool m_complete = true;
    };

    static QString getUserStringConfig(const QString &key, const QString &defaultValue);
    static qint64 getUserIntConfig(const QString &key, qint64 defaultValue);
    static bool getUserBoolConfig(const QString &key, bool defaultValue);
    static double getUserDoubleConfig(const QString &key, double defaultValue);

    static bool setUserStringConfig(const QString &key, const QString &value);
    static bool setUserIntConfig(const QString &key, qint64 value);
    static bool setUserBoolConfig(const QString &key, bool value);
    // Several integers with one write of the store, for results that come in a burst.
    static bool setUserIntConfigs(const QList<QPair<QString, qint64>> &entries);
    // Removes a key (the backend session is dropped this way at sign-out).
    static bool removeUserConfig(const QString &key);

    static bool isConfigExist(const QString &key);

    // Secrets that stay on the machine: AES-256-CBC under the device id, as Base64.
    static bool setUserEncStringConfig(const QString &key, const QString &plainText);
    static QString getUserEncStringConfig(const QString &key);
    // As above, but a stored value that does not decipher (written in the clear by an
    // older version) is answered unchanged; every reader of such a key uses this one.
    static QString getUserEncOrPlainStringConfig(const QString &key);
    // For a change of the device id: every text that deciphers under oldKey is
    // enciphered again under newKey and written, with alsoSet last, in one save of
    // the store. False, and nothing changed, when the store cannot be read or saved.
    static bool reencipherSecrets(const QString &oldKey, const QString &newKey, const QPair<QString, QString> &alsoSet);

    // Step 2 of start-up: true when the store could not be read and was cleared.
    static bool checkAndResetIfCorrupted();

private:
    static void _forceResetPrefs();
};
