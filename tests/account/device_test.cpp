// The device access and login records, with their MD5 tokens under a fixed clock.
#include "account_fixture.h"

#include "engine/device_info.h"
#include "services/device_service.h"
#include "utils/common_util.h"

#include <QCryptographicHash>

using namespace accounttest;

namespace {

QString md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

struct FixedClock {
    explicit FixedClock(const QDateTime &at) { DeviceService::setClock([at] { return at; }); }
    ~FixedClock() { DeviceService::setClock({}); }
};

const QDateTime kMarch5 = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

} // namespace

TEST_F(AccountTest, DeviceAccessRecordCarriesTheDeviceTokenOfTheUtcDate)
{
    FixedClock clock(kMarch5);
    initAuth();
    DeviceService device(auth().sharedClient());
    const auto reply = testenv::await(device.recordDeviceAccess());
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->value("success").toBool());
    const auto calls = backend.calls("record_device_access");
    ASSERT_EQ(calls.size(), 1);
    const QString id = CommonUtil::getDeviceId();
    const QString os = engine::DeviceInfo::osVersion();
    EXPECT_EQ(calls[0].params, (QJsonObject{{"p_device_id", id},
                                            {"p_token", md5(id + "20260305")},
                                            {"p_first_access_ip", kEchoIp},
                                            {"p_last_access_ip", kEchoIp},
                                            {"p_app_version", engine::PackageInfo::version()},
                                            {"p_platform", "macOS " + os},
                                            {"p_is_virtual", false},
                                            {"p_is_emulator", false}}));
}

TEST(DeviceDateStamp, FollowsUtcAcrossMidnight)
{
    qputenv("TZ", "Asia/Tokyo");
    const QDateTime before(QDate(2026, 3, 4), QTime(23, 59, 59, 500), Qt::UTC);
    const QDateTime after(QDate(2026, 3, 5), QTime(0, 0, 0, 500), Qt::UTC);
    {
        FixedClock clock(before);
        EXPECT_EQ(DeviceService::dateStamp(), QStringLiteral("20260304"));
    }
    {
        FixedClock clock(after.toLocalTime());   // the same instant in local time
        EXPECT_EQ(DeviceService::dateStamp(), QStringLiteral("20260305"));
    }
    EXPECT_EQ(DeviceService::md5Hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    const QString anonymous = DeviceService::anonymousUserId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(anonymous).hasMatch());
}

TEST_F(AccountTest, LoginAndLogoutRecordsCarryTheirTokens)
{
    FixedClock clock(kMarch5);
    const QString user = signedInUser();
    testenv::await(auth().signOut());
    const auto calls = backend.calls("record_user_device_login");
    ASSERT_EQ(calls.size(), 2);
    const QString field = CommonUtil::getDeviceId() + "#" + CommonUtil::getRunningInfo();
    EXPECT_EQ(calls[0].params, (QJsonObject{{"p_device_id", field},
                                            {"p_user_id", user},
                                            {"p_login_ip", kEchoIp},
                                            {"p_token", md5(user + field + "20260305")}}));
    const QString anonymous = DeviceService::anonymousUserId();
    EXPECT_EQ(calls[1].params, (QJsonObject{{"p_device_id", field},
                                            {"p_user_id", anonymous},
                                            {"p_login_ip", "127.0.0.1"},
                                            {"p_token", md5(anonymous + field + "20260305")}}));
    EXPECT_TRUE(field.contains(QStringLiteral("#Quorvix,")));
}

TEST_F(AccountTest, ARefusedOrFailedAccessRecordAnswersNothing)
{
    initAuth();
    DeviceService device(auth().sharedClient());
    backend.setProcedureReply("record_device_access", 200, QJsonObject{{"error", "device blocked"}});
    EXPECT_FALSE(testenv::await(device.recordDeviceAccess()));
    backend.setProcedureReply("record_device_access", 500, QJsonObject{{"message", "down"}});
    EXPECT_FALSE(testenv::await(device.recordDeviceAccess()));
    backend.setProcedureReply("record_device_access", 200, QJsonValue::Null);
    EXPECT_FALSE(testenv::await(device.recordDeviceAccess()));
    backend.setProcedureReply("record_device_access", 200, QJsonObject{{"error", QJsonValue::Null}, {"ok", true}});
    EXPECT_TRUE(testenv::await(device.recordDeviceAccess()));
}

TEST_F(AccountTest, WithoutAnEchoServiceTheRecordsCarryTheLoopbackAddress)
{
    echo.reset();
    initAuth();
    DeviceService device(auth().sharedClient());
    EXPECT_EQ(testenv::await(device.getClientIp()), QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testenv::await(device.recordDeviceAccess()));
    EXPECT_EQ(backend.calls("record_device_access")[0].params.value("p_first_access_ip").toString(), QStringLiteral("127.0.0.1"));
}
