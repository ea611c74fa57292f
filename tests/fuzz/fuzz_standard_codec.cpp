// The channel's standard codec reading bytes from the other side: malformed
// input raises CodecError and nothing else, and what decodes encodes to bytes
// that decode and encode to the same bytes.
#include "engine/standard_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        // Compared as bytes: a NaN read from the wire is not equal to itself.
        const QByteArray once = engine::StandardCodec::encodeValue(engine::StandardCodec::decodeValue(bytes));
        if (engine::StandardCodec::encodeValue(engine::StandardCodec::decodeValue(once)) != once)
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
