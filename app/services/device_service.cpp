#include "services/device_service.h"

#include "engine/device_info.h"
#include "utils/common_util.h"
#include "utils/endpoints.h"
#include "utils/ip_util.h"
#include "utils/log_categories.h"
#include "utils/settings.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QTimer>
#include <stdexcept>

namespace {

std::function<QDateTime()> &testClock()
{
    static std::function<QDateTime()> fn;
    return fn;
}

} // namespace

DeviceService::DeviceService(SupabaseClient *client) : m_client(client) {}

QString DeviceService::anonymousUserId() { return QStringLiteral("00000000-7a3c-4e51-9b0d-5f2e8c6a1d47"); }

QString DeviceService::dateStamp()
{
    const QDateTime now = testClock() ? testClock()() : QDateTime::currentDateTimeUtc();
    return now.toUTC().toString(QStringLiteral("yyyyMMdd"));
}

QString DeviceService::md5Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

void DeviceService::setClock(std::function<QDateTime()> fn) { testClock() = std::move(fn); }

int DeviceService::addressLookupBoundMs()
{
    bool ok = false;
    const int ms = Endpoints::get(QStringLiteral("addressLookupBoundMs")).toInt(&ok);
    return ok && ms > 0 ? ms : kAddressLookupBoundMs;
}

QCoro::Task<QString> DeviceService::getClientIp(int boundMs)
{
    // Six services one after the other could take a minute; the record waits for none of them that long.
    IpLookupCancelToken bound;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &bound, &IpLookupCancelToken::cancel);
    timer.start(boundMs > 0 ? boundMs : addressLookupBoundMs());
    const QString first = Setting::getIpUrlSimple.get();
    const QString ip = co_await IpUtil::getMyIp(first, 0, QStringLiteral("127.0.0.1"), &bound);
    if (bound.isCancelled())
        qCWarning(lcAccount).noquote() << "No public address within the lookups' bound; the record carries 127.0.0.1";
    co_return ip.isEmpty() ? QStringLiteral("127.0.0.1") : ip;
}

QVariantMap DeviceService::getDeviceAndPlatformInfo() const
{
    const QString osVersion = engine::DeviceInfo::osVersion();
    return QVariantMap{
        {QStringLiteral("deviceId"), CommonUtil::getDeviceId()},
        {QStringLiteral("platformName"), QStringLiteral("macOS ") + osVersion},
        {QStringLiteral("platformLite"), QStringLiteral("macOS")},
        {QStringLiteral("isVirtual"), false},
        {QStringLiteral("isEmulator"), false},
        {QStringLiteral("appVersion"), engine::PackageInfo::version()},
        {QStringLiteral("osVersion"), osVersion},
    };
}

QCoro::Task<std::optional<QVariantMap>> DeviceService::recordDeviceAccess()
{
    QPointer<SupabaseClient> client = m_client;
    QString failure;
    try {
        const QVariantMap info = DeviceService(client).getDeviceAndPlatformInfo();
        const QString deviceId = info.value(QStringLiteral("deviceId")).toString();
        const QString appVersion = info.value(QStringLiteral("appVersion")).toString();
        if (deviceId.isEmpty() || appVersion.isEmpty())
            throw std::runtime_error("Device information not available");
        const QString clientIp = co_await getClientIp();
        const QString token = md5Hex(deviceId + dateStamp());
        if (clientIp.isEmpty())
            throw std::runtime_error("Failed to get client IP");
        const QJsonObject params{{QStringLiteral("p_device_id"), deviceId},
                                 {QStringLiteral("p_token"), token},
                                 {QStringLiteral("p_first_access_ip"), clientIp},
                                 {QStringLiteral("p_last_access_ip"), clientIp},
                                 {QStringLiteral("p_app_version"), appVersion},
                                 {QStringLiteral("p_platform"), info.value(QStringLiteral("platformName")).toString()},
                                 {QStringLiteral("p_is_virtual"), info.value(QStringLiteral("isVirtual")).toBool()},
                                 {QStringLiteral("p_is_emulator"), info.value(QStringLiteral("isEmulator")).toBool()}};
        QJsonValue reply = QJsonValue::Null;
        if (client) {
            try {
                reply = co_await client->rpc(QStringLiteral("record_device_access"), params);
            } catch (const std::exception &error) {
                qCWarning(lcAccount).noquote() << "record_device_access failed: " + failureTextForm(error);
                reply = QJsonValue::Null;
            }
        }
        if (reply.isNull() || reply.isUndefined())
            throw std::runtime_error("Failed to record device access");
        const QJsonObject row = SupabaseClient::firstRow(reply);
        const QJsonValue refused = row.value(QStringLiteral("error"));
        if (!refused.isUndefined() && !refused.isNull()) {
            qCWarning(lcAccount).noquote() << "The device access record was refused";
            co_return std::nullopt;
        }
        co_return row.toVariantMap();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCWarning(lcAccount).noquote() << failure;
    co_return std::nullopt;
}
