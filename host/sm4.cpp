#include "host/sm4.h"

#include "engine/hex_digit.h"

#include <cstring>

namespace sm4 {
namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t tau(uint32_t a)
{
    return (uint32_t(kSbox[a >> 24]) << 24) | (uint32_t(kSbox[(a >> 16) & 0xff]) << 16)
        | (uint32_t(kSbox[(a >> 8) & 0xff]) << 8) | uint32_t(kSbox[a & 0xff]);
}

constexpr uint32_t linearRound(uint32_t b) { return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24); }
constexpr uint32_t linearKey(uint32_t b) { return b ^ rotl(b, 13) ^ rotl(b, 23); }

// The round function's S-box and linear map fused per input byte position.
struct RoundTables {
    uint32_t t[4][256];
};

constexpr RoundTables makeTables()
{
    RoundTables tables{};
    for (int pos = 0; pos < 4; ++pos)
        for (int v = 0; v < 256; ++v)
            tables.t[pos][v] = linearRound(uint32_t(kSbox[v]) << (24 - 8 * pos));
    return tables;
}

constexpr RoundTables kTables = makeTables();

inline uint32_t roundT(uint32_t a)
{
    return kTables.t[0][a >> 24] ^ kTables.t[1][(a >> 16) & 0xff] ^ kTables.t[2][(a >> 8) & 0xff] ^ kTables.t[3][a & 0xff];
}

inline uint32_t load32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]); }

inline void store32(uint32_t v, uint8_t *p)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void expandKey(uint32_t sk[32], const uint8_t key[16])
{
    uint32_t k[36];
    for (int i = 0; i < 4; ++i)
        k[i] = load32(key + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; ++i) {
        // CK[i] byte j is (4i + j) * 7 mod 256.
        uint32_t ck = 0;
        for (int j = 0; j < 4; ++j)
            ck = (ck << 8) | uint32_t(((4 * i + j) * 7) & 0xff);
        k[i + 4] = k[i] ^ linearKey(tau(k[i + 1] ^ k[i + 2] ^ k[i + 3] ^ ck));
        sk[i] = k[i + 4];
    }
}

std::string runEcb(std::string_view bytes, const Key &key, bool encrypt)
{
    std::string data = padToBlock16(bytes);
    Context ctx;
    if (encrypt)
        setKeyEnc(ctx, key.data());
    else
        setKeyDec(ctx, key.data());
    auto *buf = reinterpret_cast<uint8_t *>(data.data());
    cryptEcb(ctx, ctx.mode, data.size(), buf, buf);
    return data;
}

} // namespace

void setKeyEnc(Context &ctx, const uint8_t key[16])
{
    ctx.mode = kEncrypt;
    expandKey(ctx.sk, key);
}

void setKeyDec(Context &ctx, const uint8_t key[16])
{
    ctx.mode = kDecrypt;
    expandKey(ctx.sk, key);
    for (int i = 0; i < 16; ++i)
        std::swap(ctx.sk[i], ctx.sk[31 - i]);
}

void oneBlock(const uint32_t sk[32], const uint8_t input[16], uint8_t output[16])
{
    uint32_t x0 = load32(input), x1 = load32(input + 4), x2 = load32(input + 8), x3 = load32(input + 12);
    for (int i = 0; i < 32; i += 4) {
        x0 ^= roundT(x1 ^ x2 ^ x3 ^ sk[i]);
        x1 ^= roundT(x2 ^ x3 ^ x0 ^ sk[i + 1]);
        x2 ^= roundT(x3 ^ x0 ^ x1 ^ sk[i + 2]);
        x3 ^= roundT(x0 ^ x1 ^ x2 ^ sk[i + 3]);
    }
    store32(x3, output);
    store32(x2, output + 4);
    store32(x1, output + 8);
    store32(x0, output + 12);
}

void cryptEcb(const Context &ctx, int, size_t length, const uint8_t *input, uint8_t *output)
{
    while (length >= 16) {
        oneBlock(ctx.sk, input, output);
        input += 16;
        output += 16;
        length -= 16;
    }
}

std::optional<Key> key16FromPassword(std::string_view password)
{
    if (password.empty())
        return std::nullopt;
    Key key{};
    std::memcpy(key.data(), password.data(), std::min<size_t>(16, password.size()));
    return key;
}

Key textFormKey(Key key)
{
    key[4] = 0;
    key[9] = 0;
    return key;
}

std::string padToBlock16(std::string_view bytes)
{
    std::string out(bytes);
    out.resize((out.size() + 15) / 16 * 16, '\0');
    return out;
}

std::string encryptEcb(std::string_view plain, const Key &key) { return runEcb(plain, key, true); }

std::string decryptEcb(std::string_view cipher, const Key &key) { return runEcb(cipher, key, false); }

std::string hexFromBytes(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (bytes.empty())
        return {};
    std::string out(bytes.size() * 3 - 1, ',');
    char *p = out.data();
    for (size_t i = 0; i < bytes.size(); ++i, p += 3) {
        const auto b = uint8_t(bytes[i]);
        p[0] = kDigits[b >> 4];
        p[1] = kDigits[b & 0x0f];
    }
    return out;
}

std::optional<std::string> bytesFromHex(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 3 + 1);
    int high = -1;
    for (char c : text) {
        const int v = engine::hexDigitValue(c);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(char((high << 4) | v));
            high = -1;
        }
    }
    if (high >= 0 || out.empty())
        return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = uint8_t(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + size_t(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = uint8_t(bytes[i + k]);
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

std::optional<std::string> trimAtZero(std::string_view bytes)
{
    const size_t zero = bytes.find('\0');
    const std::string_view text = zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
    if (!isValidUtf8(text))
        return std::nullopt;
    return std::string(text);
}

std::optional<std::string> encryptText(std::string_view plainUtf8, std::string_view password)
{
    const auto key = key16FromPassword(password);
    if (plainUtf8.empty() || !key)
        return std::nullopt;
    return hexFromBytes(encryptEcb(plainUtf8, textFormKey(*key)));
}

std::optional<std::string> decryptText(std::string_view cipherHex, std::string_view password)
{
    const auto key = key16FromPassword(password);
    if (cipherHex.empty() || !key)
        return std::nullopt;
    const auto bytes = bytesFromHex(cipherHex);
    if (!bytes)
        return std::nullopt;
    return trimAtZero(decryptEcb(*bytes, textFormKey(*key)));
}

} // namespace sm4
