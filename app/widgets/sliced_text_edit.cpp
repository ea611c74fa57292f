#include "widgets/sliced_text_edit.h"

#include "engine/release_aside.h"

#include <QCoro/QCoroTimer>

#include <QElapsedTimer>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// A turn's work, leaving the rest of a 16 ms frame to drawing.
constexpr qint64 kBudgetNs = 4'000'000;
// What one insertion is sized to take: the editor's cost per character varies (a
// buffer growing into new pages, lines laid out), and an insertion sized for the
// whole budget overran it three times over.
constexpr qint64 kSliceNs = 1'000'000;

// A block's text as toPlainText gives it.
void appendPlain(QString &out, const QString &block)
{
    const qsizetype from = out.size();
    out += block;
    for (qsizetype i = from; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c == QChar::Nbsp)
            out[i] = QLatin1Char(' ');
        else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out[i] = QLatin1Char('\n');
    }
}

} // namespace

qsizetype SlicedTextEdit::sliceEnd(const QString &text, qsizetype from, qsizetype wanted)
{
    const qsizetype reach = from + std::max<qsizetype>(wanted, 1);
    if (reach >= text.size())
        return text.size();
    const qsizetype lastBreak = text.lastIndexOf(QLatin1Char('\n'), reach - 1);
    if (lastBreak >= from)
        return lastBreak + 1;
    const qsizetype nextBreak = text.indexOf(QLatin1Char('\n'), reach);
    return nextBreak < 0 ? text.size() : nextBreak + 1;
}

SlicedTextEdit::SlicedTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1000);
    m_bar->setFixedHeight(4);
    m_bar->hide();
    connect(this, &QObject::objectNameChanged, m_bar, [this](const QString &name) { m_bar->setObjectName(name + QStringLiteral("Progress")); });
}

void SlicedTextEdit::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        m_wasReadOnly = isReadOnly();
        setReadOnly(true);
        m_bar->setValue(0);
        m_bar->show();
        m_bar->raise();
        viewport()->setCursor(Qt::BusyCursor);
    } else {
        setReadOnly(m_wasReadOnly);
        m_bar->hide();
        viewport()->setCursor(Qt::IBeamCursor);
    }
    Q_EMIT busyChanged(busy);
}

void SlicedTextEdit::showProgress(qsizetype done, qsizetype total)
{
    m_bar->setValue(total > 0 ? int(done * 1000 / total) : 0);
}

void SlicedTextEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = viewport()->geometry();
    m_bar->setGeometry(area.left(), area.top(), area.width(), m_bar->height());
}

void SlicedTextEdit::stopSliced()
{
    ++m_generation;
    if (std::exchange(m_undoHeld, false))
        document()->setUndoRedoEnabled(true);
    engine::releaseAside(std::exchange(m_pending, QString()));
    m_pendingAt = 0;
    m_done = {};
    setBusy(false);
}

void SlicedTextEdit::insertSliced(QString text, int position, std::function<void()> done)
{
    stopSliced();
    m_pending = std::move(text);
    m_pendingAt = 0;
    m_insertAt = std::clamp(position, 0, std::max(0, document()->characterCount() - 1));
    m_done = std::move(done);
    setBusy(true);
    const int generation = m_generation;
    // The first slice in a turn of its own: the paste's key press returns at once.
    QTimer::singleShot(0, this, [this, generation] { fillSlice(generation); });
}

void SlicedTextEdit::setPlainTextSliced(QString text, std::function<void()> done)
{
    setPlainText(QString());
    insertSliced(std::move(text), 0, std::move(done));
    // Recorded, the history of a text of megabytes grows by copying itself, tens of
    // milliseconds a time; setPlainText keeps none either.
    document()->setUndoRedoEnabled(false);
    m_undoHeld = true;
}

void SlicedTextEdit::fillSlice(int generation)
{
    if (generation != m_generation)
        return;
    // Whole lines until the turn's budget is spent: the editor's cost per character
    // varies with the machine and the text, so each slice is sized by the last.
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(document());
    cursor.setPosition(m_insertAt);
    for (qint64 left = kBudgetNs; m_pendingAt < m_pending.size() && left > 0; left = kBudgetNs - clock.nsecsElapsed()) {
        // At most twice the last slice: one cheap slice says little about the next.
        const double wanted = std::clamp(m_charsPerMs * double(std::min(left, kSliceNs)) / 1e6, 1024.0, 2.0 * double(m_lastSlice));
        const qsizetype end = SlicedTextEdit::sliceEnd(m_pending, m_pendingAt, qsizetype(wanted));
        const qint64 before = clock.nsecsElapsed();
        cursor.insertText(QStringView(m_pending).mid(m_pendingAt, end - m_pendingAt).toString());
        m_lastSlice = std::max<qsizetype>(end - m_pendingAt, 1024);
        m_charsPerMs = double(end - m_pendingAt) * 1e6 / double(std::max<qint64>(clock.nsecsElapsed() - before, 1000));
        m_pendingAt = end;
    }
    m_insertAt = cursor.position();
    showProgress(m_pendingAt, m_pending.size());
    if (m_pendingAt < m_pending.size()) {
        QTimer::singleShot(0, this, [this, generation] { fillSlice(generation); });
        return;
    }
    std::function<void()> done = std::move(m_done);
    engine::releaseAside(std::exchange(m_pending, QString()));
    m_pendingAt = 0;
    if (std::exchange(m_undoHeld, false))
        document()->setUndoRedoEnabled(true);
    setBusy(false);
    QTextCursor after(document());
    after.setPosition(m_insertAt);
    setTextCursor(after);
    if (done)
        done();
}

QCoro::Task<std::optional<QString>> SlicedTextEdit::textSliced()
{
    if (document()->characterCount() <= kAtOnceChars)
        co_return toPlainText();
    QPointer<SlicedTextEdit> self(this);
    if (m_busy)
        co_return std::nullopt; // its text is still going in
    setBusy(true);
    const int generation = m_generation;
    const int blocks = document()->blockCount();
    QString text;
    text.reserve(document()->characterCount());
    QTextBlock block = document()->begin();
    while (block.isValid()) {
        QElapsedTimer clock;
        clock.start();
        for (; block.isValid() && clock.nsecsElapsed() < kBudgetNs; block = block.next()) {
            if (block != document()->begin())
                text += QLatin1Char('\n');
            appendPlain(text, block.text());
        }
        if (!block.isValid())
            break;
        showProgress(block.blockNumber(), blocks);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self || generation != m_generation)
            co_return std::nullopt;
    }
    setBusy(false);
    co_return text;
}

void SlicedTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    if (text.size() <= kAtOnceChars) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.removeSelectedText();
    insertSliced(text, cursor.position());
}
