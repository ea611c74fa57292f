#include "screens/network_acceleration/subpages/rule_editor_content_loader.h"

#include "screens/network_acceleration/subpages/rule_editor_rule_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

RuleContentLoader::RuleContentLoader(QPlainTextEdit *field, std::function<void(const QByteArray &)> done)
    : QObject(field), m_field(field), m_done(std::move(done))
{
}

QString RuleContentLoader::readText(const QString &path, QByteArray *notUtf8Bytes)
{
    *notUtf8Bytes = QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        *notUtf8Bytes = bytes;
    return text;
}

void RuleContentLoader::start(const QString &path)
{
    stop();
    m_loading = true;
    m_field->clear();
    m_field->setReadOnly(true);
    _read(path, m_generation);
}

void RuleContentLoader::stop()
{
    ++m_generation;
    m_loading = false;
    m_pendingText.clear();
    m_pendingNotUtf8 = QByteArray();
    m_pendingAt = 0;
    m_field->setReadOnly(false);
}

QCoro::Task<> RuleContentLoader::_read(QString path, int generation)
{
    QPointer<RuleContentLoader> self(this);
    struct Loaded {
        QString text;
        QByteArray notUtf8;
    };
    QFuture<Loaded> reading = QtConcurrent::run([path] {
        Loaded loaded;
        loaded.text = readText(path, &loaded.notUtf8);
        return loaded;
    });
    Loaded loaded = co_await reading;
    if (!self || generation != m_generation)
        co_return;
    m_pendingText = std::move(loaded.text);
    m_pendingNotUtf8 = std::move(loaded.notUtf8);
    m_pendingAt = 0;
    _fill(generation);
}

void RuleContentLoader::_fill(int generation)
{
    if (generation != m_generation)
        return;
    // Whole lines until the turn's budget is spent, leaving the rest of the frame to
    // its drawing: the field's cost per character varies with the machine and the
    // text, so each slice is sized by what the one before it cost.
    constexpr qint64 kBudgetNs = 4'000'000;
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(m_field->document());
    cursor.movePosition(QTextCursor::End);
    for (qint64 left = kBudgetNs; m_pendingAt < m_pendingText.size() && left > 0; left = kBudgetNs - clock.nsecsElapsed()) {
        // At most twice the last slice: one cheap slice says little about the next.
        const double wanted = std::clamp(m_charsPerMs * double(left) / 1e6, 1024.0, 2.0 * double(m_lastSlice));
        const qsizetype end = RuleFiles::sliceEnd(m_pendingText, m_pendingAt, qsizetype(wanted));
        const qint64 before = clock.nsecsElapsed();
        cursor.insertText(QStringView(m_pendingText).mid(m_pendingAt, end - m_pendingAt).toString());
        m_lastSlice = std::max<qsizetype>(end - m_pendingAt, 1024);
        m_charsPerMs = double(end - m_pendingAt) * 1e6 / double(std::max<qint64>(clock.nsecsElapsed() - before, 1000));
        m_pendingAt = end;
    }
    if (m_pendingAt < m_pendingText.size()) {
        QTimer::singleShot(0, this, [this, generation] { _fill(generation); });
        return;
    }
    const QByteArray notUtf8 = m_pendingNotUtf8;
    stop();
    m_field->moveCursor(QTextCursor::Start);
    m_done(notUtf8);
}
