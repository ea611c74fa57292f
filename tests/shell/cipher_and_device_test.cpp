#include "engine/device_info.h"
#include "utils/aes256.h"
#include "utils/appsetting.h"
#include "utils/common_util.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(AES256, LengthsRoundTripsAndKeyCut)
{
    EXPECT_EQ(AES256::encryptToBase64("k", "").size(), 24);                  // one block of padding
    EXPECT_EQ(AES256::encryptToBase64("k", QString(16, 'a')).size(), 44);   // a whole extra block
    const QChar bom(0xFEFF);
    for (const QString &text : {QString(), QStringLiteral("hello"), QString::fromUtf8("ünïcødé 中文 ✓"), QString(1000, 'z'),
                                QString(bom), bom + QStringLiteral("abc"), QString(2, bom) + QStringLiteral("x"),
                                QStringLiteral("a") + bom}) {
        const QString cipher = AES256::encryptToBase64("device-id", text);
        EXPECT_EQ(AES256::decryptFromBase64("device-id", cipher), text) << text.size();
    }
    const QString base(32, 'K');
    EXPECT_EQ(AES256::encryptToBase64(base + "tail-one", "same"), AES256::encryptToBase64(base + "tail-two", "same"));
    EXPECT_NE(AES256::encryptToBase64("short", "same"), AES256::encryptToBase64("shorT", "same"));
    // Zero IV: equal plain texts give equal cipher texts.
    EXPECT_EQ(AES256::encryptToBase64("k", "x"), AES256::encryptToBase64("k", "x"));
}

TEST(AES256, BadInputGivesTheEmptyText)
{
    const QString cipher = AES256::encryptToBase64("right key", "secret");
    EXPECT_EQ(AES256::decryptFromBase64("wrong key", cipher), "");
    EXPECT_EQ(AES256::decryptFromBase64("right key", "not base64 !!"), "");
    EXPECT_EQ(AES256::decryptFromBase64("right key", QString::fromLatin1(QByteArray(15, 'a').toBase64())), "");
    EXPECT_EQ(AES256::decryptFromBase64("right key", ""), "");
}

TEST(CommonUtil, DeviceIdComesFromTheMachineAndIsCachedScrambled)
{
    AppSetting::removeUserConfig("_sys_cfg_meta2");  // an earlier test may have cached one
    engine::DeviceInfo::setSystemGuidOverride(QStringLiteral("{ABCDEF01-2345-6789-ABCD-EF0123456789}\n"));
    const QString id = CommonUtil::getDeviceId();
    // HMAC-SHA256 of the app's key under the GUID's 16 bytes, as a version-4 GUID:
    // the machine's own GUID never leaves it.
    EXPECT_EQ(id, "0F2A5738-D934-4034-8B4F-99BDF7554D50");
    const QString cache = AppSetting::getUserStringConfig("_sys_cfg_meta2", "");
    EXPECT_FALSE(cache.isEmpty());
    EXPECT_FALSE(cache.contains("0F2A5738"));

    // The machine now reports another GUID: the cached id wins.
    engine::DeviceInfo::setSystemGuidOverride(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(CommonUtil::getDeviceId(), id);

    // A cache that is not Base64 is replaced by the current candidate.
    AppSetting::setUserStringConfig("_sys_cfg_meta2", "%%% not base64 %%%");
    EXPECT_EQ(CommonUtil::getDeviceId(), "F1DC4183-ED25-4FD0-8EB2-142A4251FC16");
    EXPECT_EQ(CommonUtil::getDeviceId(), "F1DC4183-ED25-4FD0-8EB2-142A4251FC16");
    engine::DeviceInfo::setSystemGuidOverride(std::nullopt);
}

TEST(CommonUtil, MachineWithoutGuidGetsOneStableRandomId)
{
    AppSetting::removeUserConfig("_sys_cfg_meta2");
    engine::DeviceInfo::setSystemGuidOverride(QString());
    const QString id = CommonUtil::getDeviceId();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(CommonUtil::getDeviceId(), id);
    engine::DeviceInfo::setSystemGuidOverride(std::nullopt);
}

TEST(CommonUtil, RunningInfoAndFolders)
{
    engine::PackageInfo::setVersionOverride(QStringLiteral("1.2.3"));
    const QStringList parts = CommonUtil::getRunningInfo().split(',');
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0], "Quorvix");
    EXPECT_EQ(parts[1], "1.2.3");
    EXPECT_EQ(parts[2], "macos");
    engine::PackageInfo::setVersionOverride(std::nullopt);

    const QString data = CommonUtil::getMydataDirectory();
    EXPECT_EQ(data, qEnvironmentVariable("XDG_DATA_HOME") + "/Quorvix");
    struct stat st {};
    ASSERT_EQ(::stat(data.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(CommonUtil, RealMachineGuidIsUsableWhenPresent)
{
    // On Linux the GUID is /etc/machine-id in UUID form (or the DMI UUID).
    const QString guid = engine::DeviceInfo::systemGuid();
    if (guid.isEmpty())
        GTEST_SKIP() << "this machine reports no GUID";
    EXPECT_FALSE(guid.contains('\n'));
    AppSetting::removeUserConfig("_sys_cfg_meta2");
    const QString id = CommonUtil::getDeviceId();
    EXPECT_NE(id, guid);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(id).hasMatch());
    AppSetting::removeUserConfig("_sys_cfg_meta2");
    EXPECT_EQ(CommonUtil::getDeviceId(), id);  // stable across runs: derived, not random
}
