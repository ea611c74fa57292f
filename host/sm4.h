#pragma once
// SM4 (GB/T 32907-2016) in ECB mode, and the text form that crosses the channel
// and lies in the helper tool's configuration files. Plain C++ without Qt, so the
// helper stand-in compiles the same source.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sm4 {

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 0;

struct Context {
    int mode = kEncrypt;
    uint32_t sk[32] = {};
};

using Key = std::array<uint8_t, 16>;

void setKeyEnc(Context &ctx, const uint8_t key[16]);
void setKeyDec(Context &ctx, const uint8_t key[16]);
// Runs oneBlock over consecutive 16-byte blocks; a trailing partial block is left untouched.
void cryptEcb(const Context &ctx, int mode, size_t length, const uint8_t *input, uint8_t *output);
void oneBlock(const uint32_t sk[32], const uint8_t input[16], uint8_t output[16]);

// The password's first 16 UTF-8 bytes, zero-filled; none for an empty password.
std::optional<Key> key16FromPassword(std::string_view password);
// The key as the text form uses it: bytes 4 and 9 cleared.
Key textFormKey(Key key);
std::string padToBlock16(std::string_view bytes);
// ECB over the bytes zero-filled to whole blocks, under the key used as given.
std::string encryptEcb(std::string_view plain, const Key &key);
std::string decryptEcb(std::string_view cipher, const Key &key);
// "0a,ff,..."; empty bytes give the empty text.
std::string hexFromBytes(std::string_view bytes);
// Skips every non-hex character; none when no digit remains or their count is odd.
std::optional<std::string> bytesFromHex(std::string_view text);
// The bytes up to the first zero byte; none when they are not valid UTF-8.
std::optional<std::string> trimAtZero(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// The whole text form: "sm4Encrypt" and "sm4Decrypt" of the channel.
std::optional<std::string> encryptText(std::string_view plainUtf8, std::string_view password);
std::optional<std::string> decryptText(std::string_view cipherHex, std::string_view password);

} // namespace sm4
