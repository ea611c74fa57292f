// SM4 against the standard's vectors and OpenSSL, and the text form over the channel.
#include "host/helper_control/process_monitor.h"
#include "host/sm4.h"
#include "tests/host/host_channel.h"

#include <openssl/evp.h>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <random>

namespace {

std::string fromHex(const char *hex) { return *sm4::bytesFromHex(hex); }

sm4::Key keyOf(const std::string &bytes)
{
    sm4::Key key;
    std::copy_n(bytes.begin(), 16, key.begin());
    return key;
}

std::string opensslEcb(const std::string &data, const sm4::Key &key, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(data.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n, reinterpret_cast<const unsigned char *>(data.data()), int(data.size()));
    EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n, &tail);
    out.resize(size_t(n + tail));
    return out;
}

QVariantMap call(const char *method, const QVariantMap &args) { return hosttest::invoke(method, args).toMap(); }

} // namespace

TEST(Sm4, StandardVectors)
{
    const sm4::Key key = keyOf(fromHex("0123456789abcdeffedcba9876543210"));
    const std::string plain = fromHex("0123456789abcdeffedcba9876543210");
    EXPECT_EQ(sm4::hexFromBytes(sm4::encryptEcb(plain, key)), "68,1e,df,34,d2,06,96,5e,86,b3,e9,4f,53,6e,42,46");
    EXPECT_EQ(sm4::decryptEcb(sm4::encryptEcb(plain, key), key), plain);

    // A million encryptions of the block under the same key.
    sm4::Context ctx;
    sm4::setKeyEnc(ctx, key.data());
    uint8_t block[16];
    std::copy(plain.begin(), plain.end(), block);
    for (int i = 0; i < 1000000; ++i)
        sm4::oneBlock(ctx.sk, block, block);
    EXPECT_EQ(sm4::hexFromBytes(std::string(reinterpret_cast<char *>(block), 16)), "59,52,98,c7,c6,fd,27,1f,04,02,f8,04,c3,3d,3f,66");
}

TEST(Sm4, MatchesOpenSslOnRandomInput)
{
    std::mt19937 rng(20240607);
    for (int round = 0; round < 200; ++round) {
        sm4::Key key;
        for (auto &b : key)
            b = uint8_t(rng());
        std::string data(size_t(16 * (1 + rng() % 64)), '\0');
        for (char &c : data)
            c = char(rng());
        const std::string cipher = sm4::encryptEcb(data, key);
        ASSERT_EQ(cipher, opensslEcb(data, key, true)) << round;
        ASSERT_EQ(sm4::decryptEcb(cipher, key), data) << round;
        ASSERT_EQ(opensslEcb(cipher, key, false), data) << round;
    }
}

TEST(Sm4, TextFormClearsKeyBytesFourAndNine)
{
    const std::string plain = "{\"listenPort\":1089}";
    sm4::Key key{};
    const std::string password = "0123456789abcdefXYZ";
    std::copy_n(password.begin(), 16, key.begin());
    key[4] = key[9] = 0;
    EXPECT_EQ(*sm4::encryptText(plain, password), sm4::hexFromBytes(opensslEcb(sm4::padToBlock16(plain), key, true)));
    // Same key: differences at bytes 4 and 9 or after the sixteenth byte.
    EXPECT_EQ(*sm4::encryptText(plain, "0123X5678Yabcdef"), *sm4::encryptText(plain, "0123456789abcdef--"));
    EXPECT_NE(*sm4::encryptText(plain, "0123456789abcdeX"), *sm4::encryptText(plain, "0123456789abcdef"));
    // A short password is zero-filled.
    sm4::Key shortKey{};
    std::copy_n("abc", 3, shortKey.begin());
    EXPECT_EQ(*sm4::encryptText(plain, "abc"), sm4::hexFromBytes(opensslEcb(sm4::padToBlock16(plain), shortKey, true)));
}

TEST(Sm4, ChannelEncryptAndDecrypt)
{
    hosttest::registerPlugin();
    struct Case {
        QString plain;
        int hexLength;
    } cases[] = {{QString(16, 'a'), 47}, {QString(17, 'a'), 95}, {QStringLiteral("中文 ✓"), 47}, {QString(1000, 'x'), 1008 * 3 - 1}};
    for (const Case &c : cases) {
        const QVariantMap enc = call("sm4Encrypt", {{"plainText", c.plain}, {"password", "device-1234"}});
        ASSERT_EQ(enc.value("success"), true) << c.plain.toStdString();
        const QString hex = enc.value("cipherHex").toString();
        EXPECT_EQ(hex.size(), c.hexLength);
        EXPECT_EQ(hex, hex.toLower());
        const QVariantMap dec = call("sm4Decrypt", {{"cipherHex", hex}, {"password", "device-1234"}});
        EXPECT_EQ(dec, (QVariantMap{{"success", true}, {"plain", c.plain}}));
        // Upper case, other separators or none read back the same.
        for (const QString &variant : {hex.toUpper(), QString(hex).replace(',', ' '), QString(hex).remove(',')})
            EXPECT_EQ(call("sm4Decrypt", {{"cipherHex", variant}, {"password", "device-1234"}}).value("plain"), c.plain);
    }
}

TEST(Sm4, ChannelFailuresAndZeroCut)
{
    hosttest::registerPlugin();
    const QVariantMap failure{{"success", false}, {"error", QString()}};
    EXPECT_EQ(call("sm4Encrypt", {{"plainText", ""}, {"password", "p"}}), failure);
    EXPECT_EQ(call("sm4Encrypt", {{"plainText", "x"}}), failure);
    EXPECT_EQ(call("sm4Encrypt", {{"plainText", 5}, {"password", "p"}}), failure);
    EXPECT_EQ(hosttest::invoke("sm4Encrypt", {}).toMap(), failure);
    EXPECT_EQ(call("sm4Decrypt", {{"cipherHex", "abc"}, {"password", "p"}}), failure);      // odd digits
    EXPECT_EQ(call("sm4Decrypt", {{"cipherHex", ",;- zz"}, {"password", "p"}}), failure);   // no digit
    EXPECT_EQ(call("sm4Decrypt", {{"cipherHex", "ab"}, {"password", ""}}), failure);

    // Deciphered bytes are cut at the first zero byte.
    const QString withZero = call("sm4Encrypt", {{"plainText", QString("ab") + QChar(0) + "cd"}, {"password", "pw"}}).value("cipherHex").toString();
    EXPECT_EQ(call("sm4Decrypt", {{"cipherHex", withZero}, {"password", "pw"}}).value("plain"), "ab");

    // Bytes that are not UTF-8 fail.
    sm4::Key key{};
    key[0] = 'p';
    key[1] = 'w';
    const std::string bad = sm4::encryptEcb("\xff\xfe\x80", key);
    EXPECT_EQ(call("sm4Decrypt", {{"cipherHex", QString::fromStdString(sm4::hexFromBytes(bad))}, {"password", "pw"}}), failure);
}

TEST(StartToken, KeyUsedUnchangedAndCutAt127Bytes)
{
    const auto token = ProcessMonitor::buildEncryptCode("mac-42", "service");
    ASSERT_TRUE(token);
    QByteArray cipher;
    for (const QString &part : token->split(',')) {
        ASSERT_TRUE(part.startsWith("0x") && part.size() == 4) << part.toStdString();
        cipher.append(char(part.mid(2).toUInt(nullptr, 16)));
    }
    const QByteArray keyBytes = ProcessMonitor::tokenKey();
    const sm4::Key key = keyOf(keyBytes.toStdString());
    ASSERT_EQ(key[4], uint8_t(ProcessMonitor::kDefaultTokenKey[4])); // no zeroed bytes
    const std::string plain = sm4::decryptEcb(cipher.toStdString(), key);
    const QString text = QString::fromStdString(plain.substr(0, plain.find('\0')));
    EXPECT_TRUE(QRegularExpression("^mac-42-\\d{14}-rdservice-endif$").match(text).hasMatch()) << text.toStdString();
    EXPECT_EQ(text.mid(7, 8), QDateTime::currentDateTime().toString("yyyyMMdd"));

    const auto longToken = ProcessMonitor::buildEncryptCode(QString(200, 'm'), "service");
    ASSERT_TRUE(longToken);
    EXPECT_EQ(longToken->split(',').size(), 128);
    EXPECT_FALSE(ProcessMonitor::buildEncryptCode(QString(), "service"));
}
