#include "utils/common_util.h"

#include "engine/base64.h"
#include "engine/device_info.h"
#include "engine/instance_reset.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "utils/device_id_migration.h"
#include "utils/endpoints.h"

#include <QCoreApplication>
#include <QDebug>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace {

// Scrambles the device-id cache only. A deployment value of the endpoint table;
// a value that is not 8 characters long cannot be used, so the default stands.
QString scramblingKey()
{
    const QString key = Endpoints::get(QStringLiteral("deviceIdScrambleKey"));
    return key.size() == 8 ? key : QStringLiteral("Qv7rX2m9");
}


// The application's own key for its id of the machine. The machine's GUID is
// never sent anywhere (see machine-id(5)): the device id is HMAC-SHA256 of this
// key under the GUID, cut to 128 bits and shaped as a version-4 GUID, as systemd
// derives its app-specific ids. Stable for a machine, and not linkable to the
// ids other programs derive from the same GUID.
constexpr unsigned char kAppIdKey[16] = {0x5b, 0xcf, 0x4f, 0xfd, 0xb6, 0xe5, 0x4d, 0xdf,
                                         0x95, 0x08, 0x76, 0xb4, 0x9b, 0xb9, 0xd4, 0xbd};

QString appSpecificId(const QString &guid)
{
    // A GUID's 32 hex digits are its 16 bytes; any other text keys by its UTF-8.
    QString hex = guid;
    hex.remove(QLatin1Char('-'));
    const QByteArray raw = QByteArray::fromHex(hex.toLatin1());
    const QByteArray key = (hex.size() == 32 && raw.size() == 16 && raw.toHex() == hex.toLower().toLatin1()) ? raw : guid.toUtf8();
    QByteArray digest = QMessageAuthenticationCode::hash(
            QByteArray(reinterpret_cast<const char *>(kAppIdKey), sizeof kAppIdKey), key, QCryptographicHash::Sha256);
    digest.truncate(16);
    digest[6] = char((digest[6] & 0x0F) | 0x40);
    digest[8] = char((digest[8] & 0x3F) | 0x80);
    const QString h = QString::fromLatin1(digest.toHex()).toUpper();
    return QStringLiteral("%1-%2-%3-%4-%5").arg(h.mid(0, 8), h.mid(8, 4), h.mid(12, 4), h.mid(16, 4), h.mid(20));
}

} // namespace

QString CommonUtil::getMydataDirectory() { return engine::StandardFolders::applicationSupportDirectory(); }

QString CommonUtil::getTempFilePathDir() { return engine::StandardFolders::temporaryDirectory(); }

QString CommonUtil::getResourcePathDir()
{
    QDir dir(QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
    const QString bundled = QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("../../Resources")));
    if (QFileInfo(bundled).isDir())
        return bundled;
    return dir.absolutePath();
}

QString CommonUtil::_machineGuid()
{
    QString guid = engine::DeviceInfo::systemGuid();
    // Line breaks first, so a brace before a final line break still goes.
    guid.remove(QLatin1Char('\r'));
    guid.remove(QLatin1Char('\n'));
    if (guid.startsWith(QLatin1Char('{')))
        guid.remove(0, 1);
    if (guid.endsWith(QLatin1Char('}')))
        guid.chop(1);
    return guid.trimmed();
}

QString CommonUtil::_generateDeviceId()
{
    const QString guid = _machineGuid();
    if (!guid.isEmpty())
        return appSpecificId(guid);
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString CommonUtil::getDeviceId()
{
    const QString candidate = _generateDeviceId();
    if (Setting::deviceIdCache.exists()) {
        const QString cached = _decrypt(Setting::deviceIdCache.get());
        if (!cached.isEmpty()) {
            // Versions before the app's own id cached the machine's GUID itself, and
            // would keep sending it: that cache alone gives way, once.
            const QString guid = _machineGuid();
            if (!guid.isEmpty() && cached == guid && candidate != guid)
                return _replaceMachineGuid(cached, candidate);
            return cached;
        }
    }
    Setting::deviceIdCache.set(_encrypt(candidate));
    return candidate;
}

QString CommonUtil::_replaceMachineGuid(const QString &guid, const QString &keyedId)
{
    // A migration that failed is not retried at every call of this run.
    static bool failed = false;
    static bool resetRegistered = false;
    if (!resetRegistered) {
        resetRegistered = true;
        engine::registerInstanceReset([] { failed = false; resetRegistered = false; });
    }
    if (failed)
        return guid;
    if (DeviceIdMigration::run(guid, keyedId, {Setting::deviceIdCache.key(), _encrypt(keyedId)})) {
        qCInfo(lcSettings).noquote() << "The device id is now the app's own id, not the machine's; the secrets follow it";
        return keyedId;
    }
    failed = true;
    qCWarning(lcSettings).noquote() << "The device id stays the machine's for this run: its secrets could not be moved";
    return guid;
}

QString CommonUtil::getRunningInfo()
{
    const QString version = engine::PackageInfo::version();
    const QString release = engine::DeviceInfo::osVersion();
    return QStringLiteral("Quorvix,%1,macos,%2").arg(version, release);
}

QString CommonUtil::_xorCipher(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QString key = scramblingKey();
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = QChar(char16_t(text[i].unicode() ^ key[i % 8].unicode()));
    return out;
}

QString CommonUtil::_encrypt(const QString &text)
{
    const QString scrambled = _xorCipher(text);
    QByteArray bytes;
    bytes.reserve(scrambled.size());
    for (const QChar c : scrambled)
        bytes.append(char(c.unicode() & 0xff));
    return QString::fromLatin1(bytes.toBase64());
}

QString CommonUtil::_decrypt(const QString &text)
{
    const std::optional<QByteArray> decoded = engine::strictBase64(text);
    if (!decoded || text.isEmpty())
        return {};
    QString units;
    units.reserve(decoded->size());
    for (const char b : *decoded)
        units.append(QChar(char16_t(quint8(b))));
    return _xorCipher(units);
}
