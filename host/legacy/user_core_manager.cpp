#include "host/legacy/user_core_manager.h"

#include "host/legacy/host_aes256.h"
#include "host/legacy/host_app_setting.h"
#include "host/legacy/host_settings.h"

#include <QFile>
#include <QStringList>

namespace {
const QString kSeparator = QStringLiteral("#$#");

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

std::optional<QVariantMap> parse(const QString &stored)
{
    const auto text = host::AES256().AES256DecStrFromBase64(UserCoreManager::serialNumber(), stored);
    if (!text)
        return std::nullopt;
    const QStringList fields = text->split(kSeparator);
    if (fields.size() < 8 || fields.at(0) != QLatin1String("exp"))
        return std::nullopt;
    return QVariantMap{{"type", fields.at(1)}, {"toke", fields.at(2)}, {"email", fields.at(4)}, {"uid", fields.at(6)}};
}

std::optional<QVariantMap> readOnce(bool *malformed)
{
    const QString stored = host::HostSetting::userRecord.get();
    if (stored.size() < 8)
        return std::nullopt;
    auto record = parse(stored);
    *malformed = !record;
    return record;
}
} // namespace

QString UserCoreManager::serialNumber()
{
    // The board's serial number is readable by root only, which would make the
    // key depend on who runs the program: the machine id comes first.
    QString serial = readFirstLine(QStringLiteral("/etc/machine-id"));
    if (serial.isEmpty())
        serial = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_serial"));
    return serial;
}

bool UserCoreManager::writeRecord(int type, const QString &toke, qint64 number, const QString &email)
{
    QStringList fields{QStringLiteral("exp"), QString::number(type), toke, QString::number(number), email};
    for (int i = 0; i < 7; ++i)
        fields.append(QStringLiteral("0"));
    const auto stored = host::AES256().AES256EncToBase64(serialNumber(), fields.join(kSeparator));
    return stored && host::AppSetting::setUserStrConfig(*stored, host::HostSetting::userRecord.key());
}

void UserCoreManager::replaceWithEmptyRecord() { writeRecord(0, QString(), 0, QString()); }

std::optional<QVariantMap> UserCoreManager::getUserInfo()
{
    bool malformed = false;
    auto record = readOnce(&malformed);
    if (!malformed)
        return record;
    // Read again once after the replacement; never loop on a store that will not take it.
    replaceWithEmptyRecord();
    record = readOnce(&malformed);
    return malformed ? std::nullopt : record;
}

QString UserCoreManager::getUserEmail()
{
    const auto record = getUserInfo();
    if (!record || record->size() < 2)
        return {};
    return record->value("email").toString();
}

QString UserCoreManager::getUserID() { return QString::number(host::HostSetting::userId.get()); }

bool UserCoreManager::setUserID(qint64 uid)
{
    return host::AppSetting::setUserLongConfig(uid, host::HostSetting::userId.key());
}

QString UserCoreManager::getUserToke() { return host::HostSetting::userToken.get(); }

bool UserCoreManager::setUserToke(const QString &toke)
{
    return host::AppSetting::setUserStrConfig(toke, host::HostSetting::userToken.key());
}
