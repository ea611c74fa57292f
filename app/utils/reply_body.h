#pragma once
// A reply's body read as it arrives, up to a limit chosen for each kind of reply:
// what a service sends past the limit is never held, and the read answers it as
// the error it is. Where only the first bytes matter, the reply ends at them.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <utility>

class QNetworkReply;

class ReplyBody {
public:
    // With prefixOnly, the first maxBytes are all that is wanted: more is never an error.
    explicit ReplyBody(qint64 maxBytes, bool prefixOnly = false) : m_maxBytes(maxBytes), m_prefixOnly(prefixOnly) {}

    // Bounds what Qt's network thread reads ahead into the reply's own buffer:
    // otherwise, while this thread is busy, an endless reply piles up there
    // without limit before the reader gets to it. Each read lets it read on.
    void boundReadAhead(QNetworkReply *reply) const;
    // Takes what has arrived; false once the body is past the limit (the excess is
    // dropped, and the caller aborts the reply).
    bool readFrom(QNetworkReply *reply);
    bool overLimit() const { return m_overLimit; }
    // The limit is reached: all a prefix reader wants is here.
    bool full() const { return m_body.size() >= m_maxBytes; }
    qint64 maxBytes() const { return m_maxBytes; }
    QByteArray take() { return std::exchange(m_body, {}); }
    const QByteArray &bytes() const { return m_body; }
    QString overLimitError() const;

private:
    qint64 m_maxBytes;
    bool m_prefixOnly;
    QByteArray m_body;
    bool m_overLimit = false;
};

struct ReplyRead {
    QByteArray body;
    bool tooLarge = false;
    bool timedOut = false;
    QString error; // the size or the deadline; the reply's own error stays on the reply
};

// Waits until the reply has finished, reading its body as it comes (what it holds
// already first: with its read-ahead bounded, a full buffer signals no more); past
// maxBytes the reply is aborted. With deadlineMs > 0 the whole request is bounded too (Qt's
// transfer time-out restarts with every byte). The reply must outlive the task.
QCoro::Task<ReplyRead> readReplyUpTo(QNetworkReply *reply, qint64 maxBytes, int deadlineMs = 0);
