// The request parser on its own: whole requests, requests cut into pieces,
// pipelining, chunked bodies, the limits and malformed input.
#include "engine/http_request_parser.h"

#include <gtest/gtest.h>

using engine::HttpParseOutcome;
using engine::HttpRequest;
using engine::HttpRequestParser;
using Query = QList<QPair<QString, QString>>;

namespace {

struct GoodCase {
    const char *name;
    QByteArray raw;
    QString method;
    QString path;
    Query query;
    QByteArray body;
    bool keepAlive;
    QByteArray version = "HTTP/1.1";
};

const std::vector<GoodCase> &goodCases()
{
    static const std::vector<GoodCase> cases = {
        {"SimpleGet", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "GET", "/health", {}, {}, true},
        {"QueryDecoded", "GET /api/echo?a=1&b=x%20y&c=a+b&d&=skipped&e=%E4%BD%A0 HTTP/1.1\r\nHost: h\r\n\r\n", "GET",
         "/api/echo", {{"a", "1"}, {"b", "x y"}, {"c", "a b"}, {"d", ""}, {"e", QString::fromUtf8("\xe4\xbd\xa0")}}, {}, true},
        {"PathPercentDecoded", "GET /a%20b/c HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a b/c", {}, {}, true},
        {"ContentLengthBody", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "POST", "/x", {}, "hello", true},
        {"ZeroLength", "PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "PUT", "/x", {}, {}, true},
        {"ConnectionClose", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", "GET", "/", {}, {}, false},
        {"ConnectionTokenList", "GET / HTTP/1.1\r\nHost: h\r\nConnection: upgrade, close\r\n\r\n", "GET", "/", {}, {}, false},
        {"Http10ClosesByDefault", "GET / HTTP/1.0\r\n\r\n", "GET", "/", {}, {}, false, "HTTP/1.0"},
        {"Http10KeepAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/", {}, {}, true, "HTTP/1.0"},
        {"LaterMinorIs11", "GET / HTTP/1.7\r\nHost: h\r\n\r\n", "GET", "/", {}, {}, true},
        {"BareLineFeeds", "GET /lf HTTP/1.1\nHost: h\n\n", "GET", "/lf", {}, {}, true},
        {"LeadingEmptyLine", "\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/x", {}, {}, true},
        {"AbsoluteForm", "GET http://example.test:8080/p?q=1 HTTP/1.1\r\nHost: example.test\r\n\r\n", "GET", "/p",
         {{"q", "1"}}, {}, true},
        {"AbsoluteFormNoPath", "GET http://example.test HTTP/1.1\r\nHost: example.test\r\n\r\n", "GET", "/", {}, {}, true},
        {"AsteriskOptions", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "OPTIONS", "*", {}, {}, true},
        {"ExtensionMethod", "PURGE /cache HTTP/1.1\r\nHost: h\r\n\r\n", "PURGE", "/cache", {}, {}, true},
        {"Chunked", "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
         "POST", "/c", {}, "hello world", true},
        {"ChunkedExtensionsAndTrailers",
         "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\nA;name=val\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n",
         "POST", "/c", {}, "0123456789", true},
        {"ChunkedBareLineFeeds", "POST /c HTTP/1.1\nHost: h\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", "POST", "/c", {}, "abc", true},
        {"BinaryBody", QByteArray("POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n") + QByteArray("\0\r\n\xff", 4), "POST", "/b", {},
         QByteArray("\0\r\n\xff", 4), true},
    };
    return cases;
}

void expectMatches(const GoodCase &c, const HttpRequest &request)
{
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.path, c.path) << c.name;
    EXPECT_EQ(request.query, c.query) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    EXPECT_EQ(request.keepAlive, c.keepAlive) << c.name;
    EXPECT_EQ(request.version, c.version) << c.name;
}

HttpParseOutcome parseAll(const QByteArray &raw, HttpRequestParser::Limits limits = {})
{
    HttpRequestParser parser(limits);
    parser.feed(raw);
    return parser.next();
}

} // namespace

TEST(HttpRequestParser, ParsesGoodRequests)
{
    for (const GoodCase &c : goodCases()) {
        HttpRequestParser parser;
        parser.feed(c.raw);
        ASSERT_EQ(parser.next(), HttpParseOutcome::Complete) << c.name << ": " << parser.errorString().toStdString();
        expectMatches(c, parser.takeRequest());
        EXPECT_EQ(parser.next(), HttpParseOutcome::NeedMoreData) << c.name;
        EXPECT_TRUE(parser.idle()) << c.name;
    }
}

TEST(HttpRequestParser, SameResultWhenSplitAcrossReads)
{
    for (const GoodCase &c : goodCases()) {
        for (int step : {1, 2, 3, 7, 16}) {
            HttpRequestParser parser;
            int completes = 0;
            HttpRequest request;
            for (qsizetype at = 0; at < c.raw.size(); at += step) {
                parser.feed(c.raw.mid(at, step));
                const HttpParseOutcome outcome = parser.next();
                ASSERT_TRUE(outcome == HttpParseOutcome::NeedMoreData || outcome == HttpParseOutcome::Complete)
                    << c.name << " step " << step << ": " << parser.errorString().toStdString();
                if (outcome == HttpParseOutcome::Complete) {
                    ++completes;
                    request = parser.takeRequest();
                    // Complete only once the last byte is in.
                    EXPECT_GE(at + step, c.raw.size()) << c.name << " step " << step;
                }
            }
            ASSERT_EQ(completes, 1) << c.name << " step " << step;
            expectMatches(c, request);
        }
    }
}

TEST(HttpRequestParser, HeadersAreCaseInsensitiveAndKeepOrder)
{
    HttpRequestParser parser;
    parser.feed("GET / HTTP/1.1\r\nhost: h\r\nX-Multi: a\r\nCONTENT-TYPE:   text/plain  \r\nx-multi: b\r\n\r\n");
    ASSERT_EQ(parser.next(), HttpParseOutcome::Complete);
    const HttpRequest request = parser.takeRequest();
    EXPECT_EQ(request.header("Content-Type"), "text/plain");
    EXPECT_EQ(request.headers.value("HOST"), "h");
    EXPECT_EQ(request.headers.values("X-MULTI"), (QList<QByteArray>{"a", "b"}));
    EXPECT_FALSE(request.headers.contains("Content-Length"));
    ASSERT_EQ(request.headers.size(), 4);
    EXPECT_EQ(request.headers.fields()[2].first, "CONTENT-TYPE");
}

TEST(HttpRequestParser, QueryParameterTakesTheLastValue)
{
    HttpRequestParser parser;
    parser.feed("GET /q?k=1&k=2&other=x HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(parser.next(), HttpParseOutcome::Complete);
    const HttpRequest request = parser.takeRequest();
    EXPECT_EQ(request.queryParameter("k"), "2");
    EXPECT_TRUE(request.hasQueryParameter("other"));
    EXPECT_EQ(request.queryParameter("missing", "none"), "none");
}

TEST(HttpRequestParser, PipelinedRequestsComeOutInOrder)
{
    const QByteArray raw = "GET /one HTTP/1.1\r\nHost: h\r\n\r\n"
                           "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                           "POST /three HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n0\r\n\r\n"
                           "GET /four HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
                           "GET /fi";
    HttpRequestParser parser;
    parser.feed(raw);
    QStringList paths;
    QList<QByteArray> bodies;
    while (parser.next() == HttpParseOutcome::Complete) {
        const HttpRequest request = parser.takeRequest();
        paths << request.path;
        bodies << request.body;
    }
    EXPECT_EQ(paths, (QStringList{"/one", "/two", "/three", "/four"}));
    EXPECT_EQ(bodies, (QList<QByteArray>{"", "abc", "xy", ""}));
    EXPECT_FALSE(parser.idle());
    parser.feed("ve HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(parser.next(), HttpParseOutcome::Complete);
    EXPECT_EQ(parser.takeRequest().path, "/five");

    // The same burst a few bytes at a time, and a long one whole: the buffer is
    // kept and searched in parts, and nothing is lost between requests.
    for (const int step : {1, 5, 64}) {
        HttpRequestParser dripped;
        QStringList got;
        for (qsizetype at = 0; at < raw.size(); at += step) {
            dripped.feed(raw.mid(at, step));
            while (dripped.next() == HttpParseOutcome::Complete)
                got << dripped.takeRequest().path;
        }
        EXPECT_EQ(got, (QStringList{"/one", "/two", "/three", "/four"})) << step;
    }
    HttpRequestParser burst;
    QByteArray many;
    for (int i = 0; i < 20000; ++i)
        many += "GET /" + QByteArray::number(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    burst.feed(many);
    int count = 0;
    while (burst.next() == HttpParseOutcome::Complete) {
        ASSERT_EQ(burst.takeRequest().path, "/" + QString::number(count));
        ++count;
    }
    EXPECT_EQ(count, 20000);
    EXPECT_TRUE(burst.idle());
}

TEST(HttpRequestParser, ReportsExpectContinueWhileTheBodyIsPending)
{
    HttpRequestParser parser;
    parser.feed("POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(parser.next(), HttpParseOutcome::NeedMoreData);
    EXPECT_TRUE(parser.readingBody());
    EXPECT_TRUE(parser.expectsContinue());
    parser.feed("data");
    ASSERT_EQ(parser.next(), HttpParseOutcome::Complete);
    EXPECT_FALSE(parser.expectsContinue());
    EXPECT_EQ(parser.takeRequest().body, "data");
}

TEST(HttpRequestParser, LimitsAndMalformedInputGiveTheirOwnOutcomes)
{
    HttpRequestParser::Limits small;
    small.maxBodySize = 10;
    small.maxHeaderBytes = 200;
    small.maxHeaderCount = 3;
    const QByteArray manyFields = "GET / HTTP/1.1\r\nHost: h\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
    const QByteArray longField = "GET / HTTP/1.1\r\nHost: h\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n";
    struct Case {
        const char *name;
        QByteArray raw;
        HttpParseOutcome expected;
    };
    const std::vector<Case> cases = {
        {"BodyOverCapByLength", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n", HttpParseOutcome::BodyTooLarge},
        {"HugeLength", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n", HttpParseOutcome::BodyTooLarge},
        {"ChunkedOverCap", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n5\r\n", HttpParseOutcome::BodyTooLarge},
        {"HugeChunk", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", HttpParseOutcome::BodyTooLarge},
        {"TooManyFields", manyFields, HttpParseOutcome::HeadersTooLarge},
        {"FieldTooLong", longField, HttpParseOutcome::HeadersTooLarge},
        {"EndlessRequestLine", "GET /" + QByteArray(300, 'a'), HttpParseOutcome::HeadersTooLarge},
        {"TlsHello", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n", 13), HttpParseOutcome::Malformed},
        {"TwoWordRequestLine", "GET /\r\n\r\n", HttpParseOutcome::Malformed},
        {"ExtraSpace", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", HttpParseOutcome::Malformed},
        {"BadVersion", "GET / HTTX/1.1\r\nHost: h\r\n\r\n", HttpParseOutcome::Malformed},
        {"Http2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", HttpParseOutcome::UnsupportedVersion},
        {"RelativeTarget", "GET index.html HTTP/1.1\r\nHost: h\r\n\r\n", HttpParseOutcome::Malformed},
        {"AsteriskOutsideOptions", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", HttpParseOutcome::Malformed},
        {"NoHostIn11", "GET / HTTP/1.1\r\n\r\n", HttpParseOutcome::Malformed},
        {"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HttpParseOutcome::Malformed},
        {"NoColon", "GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", HttpParseOutcome::Malformed},
        {"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", HttpParseOutcome::Malformed},
        {"FoldedLine", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", HttpParseOutcome::Malformed},
        {"ControlInValue", "GET / HTTP/1.1\r\nHost: h\r\nX: a" + QByteArray(1, '\0') + "b\r\n\r\n", HttpParseOutcome::Malformed},
        {"NegativeLength", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", HttpParseOutcome::Malformed},
        {"ConflictingLengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", HttpParseOutcome::Malformed},
        {"LengthAndChunked", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParseOutcome::Malformed},
        {"ChunkedNotLast", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", HttpParseOutcome::Malformed},
        {"UnknownCodingOnly", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", HttpParseOutcome::Malformed},
        {"GzipThenChunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", HttpParseOutcome::UnsupportedTransferEncoding},
        {"BadChunkSize", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", HttpParseOutcome::Malformed},
        {"ChunkLongerThanSize", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", HttpParseOutcome::Malformed},
        {"EndlessEmptyLines", QByteArray(40, '\n'), HttpParseOutcome::Malformed},
    };
    for (const Case &c : cases) {
        HttpRequestParser parser(small);
        parser.feed(c.raw);
        EXPECT_EQ(parser.next(), c.expected) << c.name;
        EXPECT_FALSE(parser.errorString().isEmpty()) << c.name;
        // A failure is final, whatever follows.
        parser.feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(parser.next(), c.expected) << c.name;
    }
    // Exactly at the limits still parses.
    small.maxHeaderCount = 4;
    EXPECT_EQ(parseAll(manyFields, small), HttpParseOutcome::Complete);
    EXPECT_EQ(parseAll("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789", small), HttpParseOutcome::Complete);
}
