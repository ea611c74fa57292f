#include "utils/reply_body.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>

namespace {
// Enough to read large replies in few steps, small against any limit's cost; and
// what one step copies on the reader's thread, a few milliseconds on a slow machine.
constexpr qint64 kMaxReadAhead = qint64(256) << 10;
} // namespace

void ReplyBody::boundReadAhead(QNetworkReply *reply) const
{
    reply->setReadBufferSize(std::min(m_maxBytes + 1, kMaxReadAhead));
}

bool ReplyBody::readFrom(QNetworkReply *reply)
{
    if (m_overLimit)
        return false;
    // One byte past the limit is enough to know it is past.
    const qint64 room = m_maxBytes + (m_prefixOnly ? 0 : 1) - m_body.size();
    const qint64 available = reply->bytesAvailable();
    if (available > 0) {
        // Straight into the body: a buffer of its own for each read was a megabyte of
        // new pages to fault in, and to give back, on the reader's (the UI) thread.
        const qsizetype at = m_body.size();
        const qint64 wanted = std::min(room, available);
        m_body.resize(at + qsizetype(wanted));
        const qint64 got = reply->read(m_body.data() + at, wanted);
        m_body.resize(at + qsizetype(std::max<qint64>(got, 0)));
    }
    if (m_body.size() > m_maxBytes) {
        m_overLimit = true;
        m_body.truncate(m_maxBytes);
        return false;
    }
    return true;
}

QString ReplyBody::overLimitError() const
{
    return QStringLiteral("The reply is larger than %1 bytes").arg(m_maxBytes);
}

QCoro::Task<ReplyRead> readReplyUpTo(QNetworkReply *reply, qint64 maxBytes, int deadlineMs)
{
    ReplyRead read;
    ReplyBody body(maxBytes);
    body.boundReadAhead(reply);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &read] {
        read.timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &deadline, [reply, &body] {
        if (!body.readFrom(reply))
            reply->abort();
    });
    if (deadlineMs > 0)
        deadline.start(deadlineMs);
    // What arrived before these connections signalled no one.
    if (!body.readFrom(reply))
        reply->abort();
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();
    deadline.stop();
    if (!body.overLimit() && reply->error() == QNetworkReply::NoError)
        body.readFrom(reply);
    read.tooLarge = body.overLimit();
    if (read.tooLarge)
        read.error = body.overLimitError();
    else if (read.timedOut)
        read.error = QStringLiteral("No complete reply within %1 ms").arg(deadlineMs);
    read.body = body.take();
    co_return read;
}
