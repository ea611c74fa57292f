// The SM4 text form as the channel receives it: hexadecimal cipher text and a
// password. Reading any text answers a value or none; what is read back from
// its own enciphering is the text itself.
#include "host/sm4.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Up to the first NUL: the password; after it: the cipher text.
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    const size_t nul = all.find('\0');
    const std::string_view password = nul == std::string_view::npos ? std::string_view("0123456789abcdef") : all.substr(0, nul);
    const std::string_view text = nul == std::string_view::npos ? all : all.substr(nul + 1);
    (void)sm4::decryptText(text, password);
    if (!text.empty() && sm4::isValidUtf8(text) && text.find('\0') == std::string_view::npos) {
        if (const auto cipher = sm4::encryptText(text, password)) {
            const auto plain = sm4::decryptText(*cipher, password);
            if (!plain || *plain != text)
                std::abort();
        }
    }
    return 0;
}
