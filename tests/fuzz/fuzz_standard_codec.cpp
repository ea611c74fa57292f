// The channel's standard codec reading bytes from the other side: malformed
// input raises CodecError and nothing else, and what decodes encodes back to a
// value that decodes the same.
#include "engine/standard_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const QVariant value = engine::StandardCodec::decodeValue(bytes);
        const QByteArray again = engine::StandardCodec::encodeValue(value);
        if (engine::StandardCodec::decodeValue(again) != value)
            std::abort();
    } catch (const engine::CodecError &) {
    }
    try {
        (void)engine::StandardCodec::decodeMethodCall(bytes);
    } catch (const engine::CodecError &) {
    }
    try {
        (void)engine::StandardCodec::decodeEnvelope(bytes);
    } catch (const engine::CodecError &) {
    }
    return 0;
}
