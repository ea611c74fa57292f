#pragma once
// The host program's own user defaults: a JSON object file of the host's,
// $XDG_CONFIG_HOME/Quorvix/host_defaults.json, apart from the app library's
// preferences. Suites named by a group lie beside it as host_suite_<group>.json.
// Texts, integers as decimal texts, maps and lists, as the defaults store keeps them.
#include <QString>
#include <QVariant>

namespace host {

class AppSetting {
public:
    static QString defaultsFilePath();

    // Values answered when the file holds none; kept for the life of the process.
    static bool registerDefaults(const QVariantMap &defaults);

    static QVariant getUserStrConfig(const QString &key);
    static QString getUserStrConfigWithDefault(const QString &key, const QString &def);
    static bool setUserStrConfig(const QVariant &value, const QString &key);

    static int getUserIntConfig(const QString &key);
    static int getUserIntConfigWithDefault(const QString &key, qint64 def);
    static bool setUserIntConfig(int value, const QString &key);
    static bool addUserIntConfig(int value, const QString &key);

    static qint64 getUserLongConfig(const QString &key);
    static bool setUserLongConfig(qint64 value, const QString &key);
    static bool addUserLongConfig(qint64 value, const QString &key);

    static QVariantMap getUserDictConfig(const QString &key);
    static bool setUserDictConfig(const QVariantMap &value, const QString &key);
    static QVariantList getUserArrayConfig(const QString &key);
    static bool setUserArryConfig(const QVariantList &value, const QString &key);

    static QVariant getShareStrConfig(const QString &key, const QString &group);
    static bool setShareStrConfig(const QVariant &value, const QString &key, const QString &group);
    static int getShareIntConfig(const QString &key, const QString &group);
    static bool setShareIntConfig(int value, const QString &key, const QString &group);
};

} // namespace host
