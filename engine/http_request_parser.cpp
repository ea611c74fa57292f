#include "engine/http_request_parser.h"

#include <QUrl>

#include <cctype>
#include <cstring>
#include <unistd.h>

namespace engine {

namespace {

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// RFC 9110 tchar: what a method or a field name may hold.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u))
            continue;
        if (!std::strchr("!#$%&'*+-.^_`|~", c) || c == '\0')
            return false;
    }
    return true;
}

bool hasControlOrSpace(const QByteArray &text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

bool isValidFieldValue(const QByteArray &value)
{
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

QByteArray trimOws(const QByteArray &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.mid(begin, end - begin);
}

QList<QByteArray> tokens(const QList<QByteArray> &values)
{
    QList<QByteArray> out;
    for (const QByteArray &value : values) {
        for (const QByteArray &part : value.split(',')) {
            const QByteArray token = trimOws(part);
            if (!token.isEmpty())
                out.append(token);
        }
    }
    return out;
}

QString decodeComponent(QByteArray text)
{
    text.replace('+', ' ');
    return QUrl::fromPercentEncoding(text);
}

bool allDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A chunk-size line is short; anything longer is not a client we serve.
constexpr qsizetype kMaxChunkLine = 1024;
constexpr int kMaxLeadingEmptyLines = 8;

} // namespace

QByteArray HttpHeaders::value(const QByteArray &name, const QByteArray &fallback) const
{
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            return field.second;
    }
    return fallback;
}

QList<QByteArray> HttpHeaders::values(const QByteArray &name) const
{
    QList<QByteArray> out;
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            out.append(field.second);
    }
    return out;
}

bool HttpHeaders::contains(const QByteArray &name) const
{
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            return true;
    }
    return false;
}

bool HttpHeaders::hasToken(const QByteArray &name, const QByteArray &token) const
{
    for (const QByteArray &t : tokens(values(name))) {
        if (sameName(t, token))
            return true;
    }
    return false;
}

void HttpHeaders::add(const QByteArray &name, const QByteArray &value)
{
    m_fields.append({name, value});
}

void HttpHeaders::set(const QByteArray &name, const QByteArray &value)
{
    remove(name);
    add(name, value);
}

void HttpHeaders::remove(const QByteArray &name)
{
    m_fields.removeIf([&name](const Field &field) { return sameName(field.first, name); });
}

bool HttpRequest::fromThisUser() const { return peerUid && *peerUid == uint(::geteuid()); }

bool HttpRequest::hasQueryParameter(const QString &name) const
{
    for (const auto &item : query) {
        if (item.first == name)
            return true;
    }
    return false;
}

QString HttpRequest::queryParameter(const QString &name, const QString &fallback) const
{
    for (auto it = query.crbegin(); it != query.crend(); ++it) {
        if (it->first == name)
            return it->second;
    }
    return fallback;
}

QList<QPair<QString, QString>> parseQueryString(const QByteArray &query)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray &element : query.split('&')) {
        if (element.isEmpty())
            continue;
        const qsizetype eq = element.indexOf('=');
        if (eq == 0)
            continue;
        if (eq < 0)
            out.append({decodeComponent(element), QString()});
        else
            out.append({decodeComponent(element.left(eq)), decodeComponent(element.mid(eq + 1))});
    }
    return out;
}

int httpStatusForOutcome(HttpParseOutcome outcome)
{
    switch (outcome) {
    case HttpParseOutcome::NeedMoreData:
    case HttpParseOutcome::Complete:
        return 0;
    case HttpParseOutcome::Malformed: return 400;
    case HttpParseOutcome::BodyTooLarge: return 413;
    case HttpParseOutcome::HeadersTooLarge: return 431;
    case HttpParseOutcome::UnsupportedTransferEncoding: return 501;
    case HttpParseOutcome::UnsupportedVersion: return 505;
    }
    return 400;
}

HttpRequestParser::HttpRequestParser(Limits limits) : m_limits(limits) {}

bool HttpRequestParser::takeLine(QByteArray *line)
{
    // What was already searched holds no line feed: a line arriving a byte at a
    // time is scanned once, not once a byte.
    const qsizetype lf = m_buffer.indexOf('\n', qMax(m_pos, m_searchedTo));
    if (lf < 0) {
        m_searchedTo = m_buffer.size();
        return false;
    }
    qsizetype end = lf;
    if (end > m_pos && m_buffer[end - 1] == '\r')
        --end;
    *line = m_buffer.mid(m_pos, end - m_pos);
    m_pos = lf + 1;
    return true;
}

HttpParseOutcome HttpRequestParser::fail(HttpParseOutcome outcome, const QString &why)
{
    m_state = State::Failed;
    m_failure = outcome;
    m_error = why;
    return outcome;
}

HttpParseOutcome HttpRequestParser::countHeadBytes(qsizetype bytes)
{
    m_headBytes += bytes;
    if (m_headBytes > m_limits.maxHeaderBytes)
        return fail(HttpParseOutcome::HeadersTooLarge, QStringLiteral("request head is over %1 bytes").arg(m_limits.maxHeaderBytes));
    return HttpParseOutcome::NeedMoreData;
}

HttpParseOutcome HttpRequestParser::next()
{
    while (true) {
        switch (m_state) {
        case State::Failed:
            return m_failure;
        case State::Done:
            return HttpParseOutcome::Complete;
        case State::RequestLine:
        case State::Headers:
        case State::Trailers: {
            const qsizetype before = m_pos;
            QByteArray line;
            if (!takeLine(&line)) {
                if (m_headBytes + bufferedBytes() > m_limits.maxHeaderBytes)
                    return countHeadBytes(bufferedBytes());
                return HttpParseOutcome::NeedMoreData;
            }
            if (countHeadBytes(m_pos - before) != HttpParseOutcome::NeedMoreData)
                return m_failure;
            if (m_state == State::RequestLine) {
                // A client may send a stray CRLF after a body; more than a few is not HTTP.
                if (line.isEmpty()) {
                    if (++m_fieldCount > kMaxLeadingEmptyLines)
                        return fail(HttpParseOutcome::Malformed, QStringLiteral("empty lines instead of a request"));
                    continue;
                }
                m_fieldCount = 0;
                parseRequestLine(line);
            } else if (line.isEmpty()) {
                if (m_state == State::Headers)
                    headersDone();
                else
                    m_state = State::Done;
            } else {
                // Trailer fields are checked like header fields but not kept.
                parseHeaderLine(line, m_state == State::Headers);
            }
            if (m_state == State::Failed)
                return m_failure;
            continue;
        }
        case State::FixedBody:
            if (bufferedBytes() < m_remaining)
                return HttpParseOutcome::NeedMoreData;
            m_request.body = m_buffer.mid(m_pos, m_remaining);
            m_pos += m_remaining;
            m_state = State::Done;
            continue;
        case State::ChunkSize: {
            QByteArray line;
            if (!takeLine(&line)) {
                if (bufferedBytes() > kMaxChunkLine)
                    return fail(HttpParseOutcome::Malformed, QStringLiteral("chunk-size line too long"));
                return HttpParseOutcome::NeedMoreData;
            }
            if (parseChunkSize(line) != HttpParseOutcome::NeedMoreData)
                return m_failure;
            continue;
        }
        case State::ChunkData: {
            const qint64 take = qMin<qint64>(bufferedBytes(), m_remaining);
            m_request.body.append(m_buffer.constData() + m_pos, take);
            m_pos += take;
            m_remaining -= take;
            if (m_remaining > 0)
                return HttpParseOutcome::NeedMoreData;
            m_state = State::ChunkDataEnd;
            continue;
        }
        case State::ChunkDataEnd:
            if (bufferedBytes() < 1)
                return HttpParseOutcome::NeedMoreData;
            if (m_buffer[m_pos] == '\n') {
                m_pos += 1;
            } else if (m_buffer[m_pos] == '\r') {
                if (bufferedBytes() < 2)
                    return HttpParseOutcome::NeedMoreData;
                if (m_buffer[m_pos + 1] != '\n')
                    return fail(HttpParseOutcome::Malformed, QStringLiteral("chunk data not followed by CRLF"));
                m_pos += 2;
            } else {
                return fail(HttpParseOutcome::Malformed, QStringLiteral("chunk data longer than its size"));
            }
            m_state = State::ChunkSize;
            continue;
        }
    }
}

HttpParseOutcome HttpRequestParser::parseRequestLine(const QByteArray &line)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3)
        return fail(HttpParseOutcome::Malformed, QStringLiteral("request line is not method, target and version"));
    const QByteArray &method = parts[0];
    const QByteArray &target = parts[1];
    const QByteArray &version = parts[2];
    if (!isToken(method))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("bad method"));
    if (target.isEmpty() || hasControlOrSpace(target))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("bad request target"));

    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.'
        || !std::isdigit(static_cast<unsigned char>(version[5])) || !std::isdigit(static_cast<unsigned char>(version[7])))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("bad HTTP version"));
    if (version[5] != '1')
        return fail(HttpParseOutcome::UnsupportedVersion, QStringLiteral("HTTP version %1 is not served").arg(QString::fromLatin1(version)));
    // A later 1.x minor is answered as 1.1.
    m_request.version = version[7] == '0' ? QByteArrayLiteral("HTTP/1.0") : QByteArrayLiteral("HTTP/1.1");

    QByteArray pathAndQuery;
    if (target.startsWith('/')) {
        pathAndQuery = target;
    } else if (target == "*") {
        if (method != "OPTIONS")
            return fail(HttpParseOutcome::Malformed, QStringLiteral("'*' target outside OPTIONS"));
        pathAndQuery = target;
    } else {
        const QByteArray lower = target.toLower();
        const qsizetype scheme = lower.startsWith("http://") ? 7 : lower.startsWith("https://") ? 8 : -1;
        if (scheme < 0)
            return fail(HttpParseOutcome::Malformed, QStringLiteral("bad request target"));
        const qsizetype pathStart = target.indexOf('/', scheme);
        const qsizetype queryStart = target.indexOf('?', scheme);
        if (pathStart >= 0 && (queryStart < 0 || pathStart < queryStart))
            pathAndQuery = target.mid(pathStart);
        else
            pathAndQuery = "/" + (queryStart >= 0 ? target.mid(queryStart) : QByteArray());
        if (qMin(pathStart < 0 ? target.size() : pathStart, queryStart < 0 ? target.size() : queryStart) == scheme)
            return fail(HttpParseOutcome::Malformed, QStringLiteral("absolute target without a host"));
    }
    const qsizetype hash = pathAndQuery.indexOf('#');
    if (hash >= 0)
        pathAndQuery.truncate(hash);
    const qsizetype q = pathAndQuery.indexOf('?');
    m_request.method = QString::fromLatin1(method);
    m_request.target = target;
    m_request.path = QUrl::fromPercentEncoding(q < 0 ? pathAndQuery : pathAndQuery.left(q));
    m_request.query = q < 0 ? QList<QPair<QString, QString>>() : parseQueryString(pathAndQuery.mid(q + 1));
    m_state = State::Headers;
    return HttpParseOutcome::NeedMoreData;
}

HttpParseOutcome HttpRequestParser::parseHeaderLine(const QByteArray &line, bool keep)
{
    if (line.startsWith(' ') || line.startsWith('\t'))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("folded header line"));
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return fail(HttpParseOutcome::Malformed, QStringLiteral("header line without a name"));
    const QByteArray name = line.left(colon);
    if (!isToken(name))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("bad header name"));
    const QByteArray value = trimOws(line.mid(colon + 1));
    if (!isValidFieldValue(value))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("control character in header %1").arg(QString::fromLatin1(name)));
    if (++m_fieldCount > m_limits.maxHeaderCount)
        return fail(HttpParseOutcome::HeadersTooLarge, QStringLiteral("more than %1 header fields").arg(m_limits.maxHeaderCount));
    if (keep)
        m_request.headers.add(name, value);
    return HttpParseOutcome::NeedMoreData;
}

HttpParseOutcome HttpRequestParser::headersDone()
{
    const HttpHeaders &headers = m_request.headers;
    const bool http11 = m_request.version == "HTTP/1.1";
    const qsizetype hosts = headers.values("Host").size();
    if (hosts > 1 || (http11 && hosts == 0))
        return fail(HttpParseOutcome::Malformed, QStringLiteral("an HTTP/1.1 request needs exactly one Host"));

    const bool close = headers.hasToken("Connection", "close");
    m_request.keepAlive = !close && (http11 || headers.hasToken("Connection", "keep-alive"));

    const QList<QByteArray> codings = tokens(headers.values("Transfer-Encoding"));
    const QList<QByteArray> lengths = tokens(headers.values("Content-Length"));
    const bool hasLengthField = headers.contains("Content-Length");
    bool chunked = false;
    if (headers.contains("Transfer-Encoding")) {
        // Both framings at once is how requests get smuggled past a proxy.
        if (hasLengthField)
            return fail(HttpParseOutcome::Malformed, QStringLiteral("both Transfer-Encoding and Content-Length"));
        if (codings.isEmpty() || !sameName(codings.last(), "chunked"))
            return fail(HttpParseOutcome::Malformed, QStringLiteral("chunked is not the final transfer coding"));
        for (qsizetype i = 0; i + 1 < codings.size(); ++i) {
            if (sameName(codings[i], "chunked"))
                return fail(HttpParseOutcome::Malformed, QStringLiteral("chunked applied twice"));
        }
        if (codings.size() > 1)
            return fail(HttpParseOutcome::UnsupportedTransferEncoding, QStringLiteral("unsupported transfer coding %1").arg(QString::fromLatin1(codings.first())));
        chunked = true;
    }

    qint64 length = 0;
    if (hasLengthField) {
        if (lengths.isEmpty())
            return fail(HttpParseOutcome::Malformed, QStringLiteral("empty Content-Length"));
        for (const QByteArray &text : lengths) {
            if (!allDigits(text) || text != lengths.first())
                return fail(HttpParseOutcome::Malformed, QStringLiteral("bad Content-Length"));
        }
        const QByteArray digits = [&] {
            QByteArray d = lengths.first();
            while (d.size() > 1 && d.startsWith('0'))
                d.remove(0, 1);
            return d;
        }();
        if (digits.size() > 18)
            return fail(HttpParseOutcome::BodyTooLarge, QStringLiteral("body over %1 bytes").arg(m_limits.maxBodySize));
        length = digits.toLongLong();
        if (length > m_limits.maxBodySize)
            return fail(HttpParseOutcome::BodyTooLarge, QStringLiteral("body over %1 bytes").arg(m_limits.maxBodySize));
    }

    m_expectContinue = http11 && headers.hasToken("Expect", "100-continue");
    m_fieldCount = 0;
    if (chunked) {
        m_state = State::ChunkSize;
    } else if (length > 0) {
        m_remaining = length;
        m_state = State::FixedBody;
    } else {
        m_state = State::Done;
    }
    return HttpParseOutcome::NeedMoreData;
}

HttpParseOutcome HttpRequestParser::parseChunkSize(const QByteArray &line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QByteArray digits = trimOws(semicolon < 0 ? line : line.left(semicolon));
    if (digits.isEmpty())
        return fail(HttpParseOutcome::Malformed, QStringLiteral("empty chunk size"));
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return fail(HttpParseOutcome::Malformed, QStringLiteral("bad chunk size"));
    }
    QByteArray significant = digits;
    while (significant.size() > 1 && significant.startsWith('0'))
        significant.remove(0, 1);
    if (significant.size() > 15)
        return fail(HttpParseOutcome::BodyTooLarge, QStringLiteral("body over %1 bytes").arg(m_limits.maxBodySize));
    const qint64 size = significant.toLongLong(nullptr, 16);
    if (size == 0) {
        m_state = State::Trailers;
        return HttpParseOutcome::NeedMoreData;
    }
    if (m_request.body.size() + size > m_limits.maxBodySize)
        return fail(HttpParseOutcome::BodyTooLarge, QStringLiteral("body over %1 bytes").arg(m_limits.maxBodySize));
    m_remaining = size;
    m_state = State::ChunkData;
    return HttpParseOutcome::NeedMoreData;
}

HttpRequest HttpRequestParser::takeRequest()
{
    if (m_state != State::Done)
        return {};
    HttpRequest request = std::move(m_request);
    m_request = HttpRequest();
    m_state = State::RequestLine;
    m_headBytes = 0;
    m_fieldCount = 0;
    m_remaining = 0;
    m_expectContinue = false;
    compact();
    return request;
}

void HttpRequestParser::compact()
{
    // Only once the consumed part is at least half the buffer: removing it after
    // every request of a long pipelined burst would be quadratic in the burst.
    if (m_pos == 0 || m_pos < m_buffer.size() - m_pos)
        return;
    m_buffer.remove(0, m_pos);
    m_searchedTo = qMax<qsizetype>(0, m_searchedTo - m_pos);
    m_pos = 0;
}

} // namespace engine
