// Bytes of a connection, cut at a point the input chooses, through the loopback
// server's request parser: it must end in a known outcome and never read past
// what it was given. Then the same bytes with the server's own limits, in reads
// of a size the input chooses (down to one byte), as a slow client sends them.
#include "engine/http_request_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void dripped(const QByteArray &bytes, qsizetype piece)
{
    engine::HttpRequestParser parser;
    qsizetype requests = 0;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        parser.feed(bytes.mid(at, piece));
        engine::HttpParseOutcome outcome;
        while ((outcome = parser.next()) == engine::HttpParseOutcome::Complete) {
            if (parser.takeRequest().body.size() > parser.limits().maxBodySize)
                std::abort();
            ++requests;
        }
        if (outcome != engine::HttpParseOutcome::NeedMoreData) {
            if (engine::httpStatusForOutcome(outcome) < 400)
                std::abort();
            return;
        }
    }
    // The shortest request, "A / HTTP/1.0\n\n", is 14 bytes.
    if (requests > bytes.size() / 14 + 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte splits the rest into two reads; small limits reach the 413 and 431 paths.
    const size_t split = size > 1 ? data[0] % size : 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    engine::HttpRequestLimits limits;
    limits.maxBodySize = 4096;
    limits.maxHeaderBytes = 2048;
    limits.maxHeaderCount = 16;
    engine::HttpRequestParser parser(limits);
    parser.feed(bytes.left(qsizetype(split)));
    bool fed = false;
    for (int round = 0; round < 64; ++round) {
        const engine::HttpParseOutcome outcome = parser.next();
        if (outcome == engine::HttpParseOutcome::Complete) {
            const engine::HttpRequest request = parser.takeRequest();
            if (request.body.size() > limits.maxBodySize)
                std::abort();
            (void)request.queryParameter(QStringLiteral("a"));
            continue;
        }
        if (outcome != engine::HttpParseOutcome::NeedMoreData) {
            if (engine::httpStatusForOutcome(outcome) < 400)
                std::abort();
            break;
        }
        if (fed)
            break;
        parser.feed(bytes.mid(qsizetype(split)));
        fed = true;
    }
    (void)engine::parseQueryString(bytes);
    dripped(bytes, data[0] < 128 ? 1 + data[0] % 16 : 1 + qsizetype(data[0]) * 64);
    return 0;
}
