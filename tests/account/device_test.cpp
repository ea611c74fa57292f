// The device access and login records, with their MD5 tokens under a fixed clock.
#include "account_fixture.h"

#include "engine/device_info.h"
#include "engine/instance_reset.h"
#include "engine/preferences.h"
#include "services/device_service.h"
#include "utils/aes256.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"
#include "utils/sorvik_manager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <csignal>
#include <sys/resource.h>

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
    ASSERT_EQ(backend.calls("record_device_access").size(), 1);
    EXPECT_EQ(backend.calls("record_device_access")[0].params.value("p_first_access_ip").toString(), QStringLiteral("127.0.0.1"));
}

namespace {

// What versions before the app's own id cached: the machine's GUID itself, scrambled.
const QString kMachineGuid = QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789");
const QString kKeyedId = QStringLiteral("0F2A5738-D934-4034-8B4F-99BDF7554D50");

QString scrambledCacheOf(const QString &id)
{
    const QString key = Endpoints::get(QStringLiteral("deviceIdScrambleKey"));
    QByteArray bytes;
    for (qsizetype i = 0; i < id.size(); ++i)
        bytes.append(char(id[i].unicode() ^ key[i % 8].unicode()));
    return QString::fromLatin1(bytes.toBase64());
}

QString relayFile() { return CommonUtil::getMydataDirectory() + QStringLiteral("/data/sorvik_servers.json"); }

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A profile as an older version left it: secrets and relay passwords under the GUID.
struct OldProfile {
    OldProfile()
    {
        engine::DeviceInfo::setSystemGuidOverride(kMachineGuid);
        AppSetting::setUserStringConfig(QStringLiteral("_sys_cfg_meta2"), scrambledCacheOf(kMachineGuid));
        AppSetting::setUserStringConfig(QStringLiteral("sharePass"), AES256::encryptToBase64(kMachineGuid, QStringLiteral("share-pw")));
        AppSetting::setUserStringConfig(QStringLiteral("last_login_email"),
                                        AES256::encryptToBase64(kMachineGuid, QStringLiteral("ana@example.com")));
        AppSetting::setUserStringConfig(QStringLiteral("sb-example-auth-token"),
                                        AES256::encryptToBase64(kMachineGuid, QStringLiteral(R"({"access_token":"at"})")));
        AppSetting::setUserStringConfig(QStringLiteral("plainSetting"), QStringLiteral("in the clear"));
        AppSetting::setUserStringConfig(QStringLiteral("foreignCipher"), foreignCipher);
        QDir().mkpath(CommonUtil::getMydataDirectory() + QStringLiteral("/data"));
        QFile file(relayFile());
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonArray{
                       QJsonObject{{"id", "1000001"}, {"relayPass", AES256::encryptToBase64(kMachineGuid, "relay-pw")}},
                       QJsonObject{{"id", "1000002"}, {"relayPass", "legacy-plain"}}})
                       .toJson(QJsonDocument::Compact));
    }
    ~OldProfile() { engine::DeviceInfo::setSystemGuidOverride(std::nullopt); }

    static QStringList relayPasswords()
    {
        QStringList out;
        for (const SorvikRelayEntry &relay : testenv::await(SorvikManager::getAll()))
            out.append(relay.value(QStringLiteral("relayPass")).toString());
        return out;
    }

    const QString foreignCipher = AES256::encryptToBase64(QStringLiteral("another key"), QStringLiteral("x"));
};

} // namespace

TEST_F(AccountTest, ACachedMachineGuidGivesWayToTheKeyedIdOnceAndTheSecretsFollow)
{
    OldProfile old;
    EXPECT_EQ(CommonUtil::getDeviceId(), kKeyedId);
    EXPECT_EQ(AppSetting::getUserStringConfig("_sys_cfg_meta2", ""), scrambledCacheOf(kKeyedId));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), QStringLiteral("share-pw"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("last_login_email"), QStringLiteral("ana@example.com"));
    EXPECT_EQ(AppSetting::getUserEncStringConfig("sb-example-auth-token"), QStringLiteral(R"({"access_token":"at"})"));
    EXPECT_EQ(AppSetting::getUserStringConfig("plainSetting", ""), QStringLiteral("in the clear"));
    EXPECT_EQ(AppSetting::getUserStringConfig("foreignCipher", ""), old.foreignCipher);
    EXPECT_EQ(OldProfile::relayPasswords(), (QStringList{"relay-pw", "legacy-plain"}));
    EXPECT_FALSE(readAll(relayFile()).contains("relay-pw"));

    // Done once: the keyed id is now the cached one, whatever the machine reports.
    engine::DeviceInfo::setSystemGuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(CommonUtil::getDeviceId(), kKeyedId);

    // And the backend hears the keyed id, never the machine's.
    initAuth();
    testenv::await(auth().userCanUseApiHttp());
    ASSERT_EQ(backend.calls("user_can_useapi").size(), 1);
    EXPECT_EQ(backend.calls("user_can_useapi")[0].params.value("p_device_id").toString(), kKeyedId);
}

TEST_F(AccountTest, AMigrationThatCannotWriteLosesNothingAndKeepsTheOldId)
{
    // As a full disk would: every write past the size limit fails. The relay file
    // fits under the second limit, the preferences (padded) do not.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const rlim_t limit : {rlim_t(16), rlim_t(4000)}) {
        OldProfile old;
        AppSetting::setUserStringConfig(QStringLiteral("padding"), QString(8000, QLatin1Char('p')));
        const QByteArray relaysBefore = readAll(relayFile());
        const QByteArray prefsBefore = readAll(engine::Preferences::instance().filePath());
        struct rlimit small = saved;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString id = CommonUtil::getDeviceId();
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(id, kMachineGuid) << limit;
        EXPECT_EQ(readAll(relayFile()), relaysBefore) << limit;
        EXPECT_EQ(readAll(engine::Preferences::instance().filePath()), prefsBefore) << limit;
        EXPECT_EQ(AppSetting::getUserEncStringConfig("sharePass"), QStringLiteral("share-pw")) << limit;
        EXPECT_EQ(OldProfile::relayPasswords(), (QStringList{"relay-pw", "legacy-plain"})) << limit;
        // Not tried again in the same run.
        EXPECT_EQ(CommonUtil::getDeviceId(), kMachineGuid) << limit;
        engine::resetInstances();
    }
    std::signal(SIGXFSZ, previousHandler);
}
