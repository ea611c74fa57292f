#pragma once
// HTTP/1.1 requests as our loopback server sees them, and the incremental
// parser that cuts them out of a connection's byte stream.
#include "engine/export.h"
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

// Header fields in the order sent; names compare without regard to case.
class HttpHeaders {
public:
    using Field = QPair<QByteArray, QByteArray>;

    // The first value of the field, or empty.
    QByteArray value(const QByteArray &name, const QByteArray &fallback = {}) const;
    QList<QByteArray> values(const QByteArray &name) const;
    bool contains(const QByteArray &name) const;
    // Whether a comma-separated field (Connection, Expect...) holds this token.
    bool hasToken(const QByteArray &name, const QByteArray &token) const;

    void add(const QByteArray &name, const QByteArray &value);
    // Replaces every field of that name by one.
    void set(const QByteArray &name, const QByteArray &value);
    void remove(const QByteArray &name);

    const QList<Field> &fields() const { return m_fields; }
    qsizetype size() const { return m_fields.size(); }
    bool isEmpty() const { return m_fields.isEmpty(); }

private:
    QList<Field> m_fields;
};

struct HttpRequest {
    QString method;                         // as sent; methods are case-sensitive
    QByteArray target;                      // the request target as on the request line
    QString path;                           // percent-decoded, without the query
    QList<QPair<QString, QString>> query;   // decoded, in order ('+' is a space)
    QByteArray version;                     // "HTTP/1.1" or "HTTP/1.0"
    HttpHeaders headers;
    QByteArray body;                        // de-chunked
    bool keepAlive = true;                  // the connection may serve another request
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    // The user whose process holds the other end, for a peer on this machine
    // (loopback); nothing for a peer elsewhere or one the kernel could not name.
    std::optional<uint> peerUid;

    QByteArray header(const QByteArray &name) const { return headers.value(name); }
    // The other end is a process of the user this process runs as.
    bool fromThisUser() const;
    bool hasQueryParameter(const QString &name) const;
    // The last value given for the name, as a map of the query would hold.
    QString queryParameter(const QString &name, const QString &fallback = {}) const;
};

// Splits "a=1&b=x%20y" into decoded pairs; empty names are dropped.
QList<QPair<QString, QString>> parseQueryString(const QByteArray &query);

enum class HttpParseOutcome {
    NeedMoreData,                 // nothing complete yet; feed more
    Complete,                     // takeRequest() gives the request
    Malformed,                    // 400
    BodyTooLarge,                 // 413
    HeadersTooLarge,              // 431: request line, header block or field count over the limits
    UnsupportedTransferEncoding,  // 501
    UnsupportedVersion,           // 505
};

// The status a server answers to a failed parse (0 for NeedMoreData / Complete).
int httpStatusForOutcome(HttpParseOutcome outcome);

struct HttpRequestLimits {
    qint64 maxBodySize = 1024 * 1024;
    qsizetype maxHeaderBytes = 64 * 1024;  // request line, fields and chunked trailers together
    int maxHeaderCount = 100;
};

class HttpRequestParser {
public:
    using Limits = HttpRequestLimits;

    explicit HttpRequestParser(Limits limits = Limits());

    void setLimits(Limits limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    void feed(const QByteArray &data) { m_buffer.append(data); }
    // Parses as far as the buffer goes. After Complete, call again for a
    // pipelined request. A failure is final: every later call repeats it.
    HttpParseOutcome next();
    HttpRequest takeRequest();

    QString errorString() const { return m_error; }
    // The head of a request is in but its body is not.
    bool readingBody() const { return m_state == State::FixedBody || m_state == State::ChunkSize || m_state == State::ChunkData || m_state == State::Trailers; }
    // The pending request asked for "100 Continue" before it sends its body.
    bool expectsContinue() const { return readingBody() && m_expectContinue; }
    // Bytes fed but not yet taken by a request.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_pos; }
    // Nothing of a next request has arrived.
    bool idle() const { return m_state == State::RequestLine && bufferedBytes() == 0; }

private:
    enum class State { RequestLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };

    // One line ending in LF (CR before it dropped), or false when none is complete yet.
    bool takeLine(QByteArray *line);
    HttpParseOutcome fail(HttpParseOutcome outcome, const QString &why);
    HttpParseOutcome parseRequestLine(const QByteArray &line);
    HttpParseOutcome parseHeaderLine(const QByteArray &line, bool keep);
    HttpParseOutcome headersDone();
    HttpParseOutcome parseChunkSize(const QByteArray &line);
    HttpParseOutcome countHeadBytes(qsizetype bytes);
    void compact();

    Limits m_limits;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qsizetype m_searchedTo = 0;  // the buffer before this holds no line feed past m_pos
    State m_state = State::RequestLine;
    HttpParseOutcome m_failure = HttpParseOutcome::NeedMoreData;
    QString m_error;
    HttpRequest m_request;
    qsizetype m_headBytes = 0;
    int m_fieldCount = 0;
    qint64 m_remaining = 0;
    bool m_expectContinue = false;
};

} // namespace engine

QUORVIX_ENGINE_API_END
