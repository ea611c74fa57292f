#include "engine/device_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

namespace engine {
namespace {

QMutex g_mutex;
std::optional<QString> g_guidOverride;
std::optional<QString> g_versionOverride;

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

QString formatMachineId(const QString &hex)
{
    // /etc/machine-id is 32 hex digits; give it the usual UUID grouping.
    if (hex.size() != 32)
        return hex;
    return QStringLiteral("%1-%2-%3-%4-%5").arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20)).toUpper();
}

} // namespace

QString DeviceInfo::model()
{
    const QString product = readFirstLine(QStringLiteral("/sys/class/dmi/id/product_name"));
    return product.isEmpty() ? QSysInfo::machineHostName() : product;
}

QString DeviceInfo::osVersion() { return QSysInfo::kernelVersion(); }

QString DeviceInfo::systemGuid()
{
    {
        QMutexLocker lock(&g_mutex);
        if (g_guidOverride)
            return *g_guidOverride;
    }
    static const QString guid = [] {
        const QString machineId = readFirstLine(QStringLiteral("/etc/machine-id"));
        if (!machineId.isEmpty())
            return formatMachineId(machineId);
        // Readable only by root on most systems.
        return readFirstLine(QStringLiteral("/sys/class/dmi/id/product_uuid")).toUpper();
    }();
    return guid;
}

void DeviceInfo::setSystemGuidOverride(std::optional<QString> guid)
{
    QMutexLocker lock(&g_mutex);
    g_guidOverride = std::move(guid);
}

QString PackageInfo::appName() { return QStringLiteral("Quorvix"); }

QString PackageInfo::version()
{
    QMutexLocker lock(&g_mutex);
    if (g_versionOverride)
        return *g_versionOverride;
    return QStringLiteral(QUORVIX_VERSION);
}

QString PackageInfo::buildNumber() { return QStringLiteral(QUORVIX_BUILD_NUMBER); }

void PackageInfo::setVersionOverride(std::optional<QString> version)
{
    QMutexLocker lock(&g_mutex);
    g_versionOverride = std::move(version);
}

QString StandardFolders::applicationSupportDirectory()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    const QString path = base + QStringLiteral("/Quorvix");
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString StandardFolders::temporaryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

} // namespace engine
