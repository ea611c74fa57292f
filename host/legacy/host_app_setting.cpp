#include "host/legacy/host_app_setting.h"

#include "engine/outside_json.h"
#include "engine/whole_file.h"
#include "host/log_categories.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

namespace host {
namespace {

QMutex g_mutex;
QVariantMap g_registered;

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Quorvix");
}

// Empty when the group could leave the folder or is no plain name.
QString fileFor(const QString &group)
{
    if (group.isEmpty())
        return AppSetting::defaultsFilePath();
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,99}$"));
    if (!plain.match(group).hasMatch())
        return {};
    return folder() + QStringLiteral("/host_suite_") + group + QStringLiteral(".json");
}

QVariantMap readFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error;
    const QJsonDocument doc = engine::parseOutsideJsonDocument(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcHostSettings).noquote() << "unreadable defaults file:" << path;
        return {};
    }
    return doc.object().toVariantMap();
}

bool writeFile(const QString &path, const QVariantMap &values)
{
    if (path.isEmpty() || !QDir().mkpath(folder()))
        return false;
    QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An unreadable file is kept aside rather than overwritten.
    if (QFile::exists(path)) {
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly) && !engine::parseOutsideJsonDocument(probe.readAll()).isObject()) {
            probe.close();
            QFile::remove(path + QStringLiteral(".corrupt"));
            QFile::rename(path, path + QStringLiteral(".corrupt"));
        }
    }
    const QString error = engine::writeWholeFile(path, QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Indented),
                                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!error.isEmpty())
        qCWarning(lcHostSettings).noquote() << QStringLiteral("cannot write %1: %2").arg(path, error);
    return error.isEmpty();
}

QVariant read(const QString &key, const QString &group = {})
{
    QMutexLocker lock(&g_mutex);
    const QVariantMap values = readFile(fileFor(group));
    if (values.contains(key))
        return values.value(key);
    return group.isEmpty() ? g_registered.value(key) : QVariant();
}

bool write(const QString &key, const QVariant &value, const QString &group = {})
{
    QMutexLocker lock(&g_mutex);
    const QString path = fileFor(group);
    QVariantMap values = readFile(path);
    values.insert(key, value);
    return writeFile(path, values);
}

qint64 toLong(const QVariant &value) { return value.toString().trimmed().toLongLong(); }

} // namespace

QString AppSetting::defaultsFilePath() { return folder() + QStringLiteral("/host_defaults.json"); }

bool AppSetting::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&g_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        g_registered.insert(it.key(), it.value());
    return true;
}

QVariant AppSetting::getUserStrConfig(const QString &key) { return read(key); }

QString AppSetting::getUserStrConfigWithDefault(const QString &key, const QString &def)
{
    const QVariant value = read(key);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return def;
    return value.toString();
}

bool AppSetting::setUserStrConfig(const QVariant &value, const QString &key) { return write(key, value); }

int AppSetting::getUserIntConfig(const QString &key) { return int(toLong(read(key))); }

int AppSetting::getUserIntConfigWithDefault(const QString &key, qint64 def)
{
    const QVariant value = read(key);
    if (value.isNull() || value.toString().isEmpty())
        return int(def);
    return int(toLong(value));
}

bool AppSetting::setUserIntConfig(int value, const QString &key) { return write(key, QString::number(value)); }

bool AppSetting::addUserIntConfig(int value, const QString &key) { return setUserIntConfig(getUserIntConfig(key) + value, key); }

qint64 AppSetting::getUserLongConfig(const QString &key) { return toLong(read(key)); }

bool AppSetting::setUserLongConfig(qint64 value, const QString &key) { return write(key, QString::number(value)); }

bool AppSetting::addUserLongConfig(qint64 value, const QString &key) { return setUserLongConfig(getUserLongConfig(key) + value, key); }

QVariantMap AppSetting::getUserDictConfig(const QString &key) { return read(key).toMap(); }

bool AppSetting::setUserDictConfig(const QVariantMap &value, const QString &key) { return write(key, value); }

QVariantList AppSetting::getUserArrayConfig(const QString &key) { return read(key).toList(); }

bool AppSetting::setUserArryConfig(const QVariantList &value, const QString &key) { return write(key, value); }

QVariant AppSetting::getShareStrConfig(const QString &key, const QString &group) { return group.isEmpty() ? QVariant() : read(key, group); }

bool AppSetting::setShareStrConfig(const QVariant &value, const QString &key, const QString &group)
{
    return !group.isEmpty() && write(key, value, group);
}

int AppSetting::getShareIntConfig(const QString &key, const QString &group) { return int(toLong(getShareStrConfig(key, group))); }

bool AppSetting::setShareIntConfig(int value, const QString &key, const QString &group)
{
    return !group.isEmpty() && write(key, QString::number(value), group);
}

} // namespace host
