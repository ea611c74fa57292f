#include "widgets/markdown_code_view.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

namespace {

// About the text one edit puts in.
constexpr qsizetype kEditChars = 1024;

// The lines as shown: one past the highlighter's cap is broken into pieces of
// that length, so that no single line costs the layout more than a slice.
QList<MarkdownCodeView::Line> shownLines(const QString &code)
{
    QList<MarkdownCodeView::Line> lines;
    for (QStringView line : QStringView(code).split(QLatin1Char('\n'))) {
        const bool plain = line.size() > CodeHighlighter::maxLineLength;
        while (line.size() > CodeHighlighter::maxLineLength) {
            qsizetype cut = CodeHighlighter::maxLineLength;
            if (line.at(cut - 1).isHighSurrogate())
                --cut;
            lines.append({line.left(cut).toString(), true});
            line = line.mid(cut);
        }
        lines.append({line.toString(), plain});
    }
    return lines;
}

} // namespace

MarkdownCodeView::MarkdownCodeView(const QString &code, const QString &language, const QColor &foreground, bool dark,
                                   QWidget *parent)
    : QTextEdit(parent)
    , m_lines(shownLines(code))
    , m_highlighter(CodeGrammar::forLanguage(language), dark)
    , m_foreground(foreground)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; border: none; }"));

    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);
    document()->setDefaultFont(font);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    // The first lines now, so a short block is whole when it is first shown.
    fillSlice(16);
}

void MarkdownCodeView::fillSlice(qsizetype maxLines)
{
    const qsizetype last = m_next + std::min(maxLines, m_lines.size() - m_next);
    QElapsedTimer clock;
    clock.start();
    QTextBlockFormat block;
    block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    QTextCharFormat plain;
    plain.setForeground(m_foreground);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // A few lines per edit, each coloured as it goes in: the document lays out
    // only the new lines, once, and never again for a change of colour. The
    // budget counts that layout too, which costs more than the insertion.
    while (m_next < last && clock.elapsed() < sliceBudgetMs) {
        cursor.beginEditBlock();
        // A few lines, or one long one: the budget is checked between edits, and an edit of
        // sixteen pieces of a minified line took longer than a frame.
        qsizetype chars = 0;
        for (const qsizetype stop = std::min(m_next + 16, last); m_next < stop && chars < kEditChars; ++m_next) {
            chars += m_lines[m_next].text.size();
            const QString &line = m_lines[m_next].text;
            if (m_next == 0) {
                cursor.setBlockFormat(block);
                cursor.setBlockCharFormat(plain);
            } else {
                cursor.insertBlock(block, plain);
            }
            int at = 0;
            QList<QTextLayout::FormatRange> ranges;
            if (m_lines[m_next].plain)
                m_spanState = 0;
            else
                ranges = m_highlighter.highlightLine(line, &m_spanState);
            for (const QTextLayout::FormatRange &range : std::as_const(ranges)) {
                if (range.start > at)
                    cursor.insertText(line.mid(at, range.start - at), plain);
                QTextCharFormat coloured = plain;
                coloured.merge(range.format);
                cursor.insertText(line.mid(range.start, range.length), coloured);
                at = range.start + range.length;
            }
            if (at < line.size())
                cursor.insertText(line.mid(at), plain);
        }
        cursor.endEditBlock();
    }
    fitHeight();
    if (!isHighlighted()) {
        QTimer::singleShot(0, this, [this] { fillSlice(); });
        return;
    }
    m_lines.clear();
    m_next = 0;
    Q_EMIT highlighted();
}

QSize MarkdownCodeView::sizeHint() const
{
    return QSize(int(document()->idealWidth()) + 2, height());
}

QSize MarkdownCodeView::minimumSizeHint() const { return QSize(40, height()); }

void MarkdownCodeView::fitHeight()
{
    const int docHeight = int(std::ceil(document()->documentLayout()->documentSize().height()));
    const bool needsBar = document()->idealWidth() > viewport()->width() + 1;
    const int bar = needsBar ? horizontalScrollBar()->sizeHint().height() : 0;
    const int h = docHeight + bar + 2;
    if (h != height())
        setFixedHeight(h);
}

void MarkdownCodeView::changeEvent(QEvent *event)
{
    // The block keeps its own monospace font. QTextEdit would give the document
    // the application's font at a theme switch, laying every line out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        QAbstractScrollArea::changeEvent(event);
        return;
    }
    QTextEdit::changeEvent(event);
}

void MarkdownCodeView::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void MarkdownCodeView::wheelEvent(QWheelEvent *event)
{
    // Vertical wheel turns belong to the page around the block.
    if (std::abs(event->angleDelta().x()) > std::abs(event->angleDelta().y()))
        QTextEdit::wheelEvent(event);
    else
        event->ignore();
}
