#include "widgets/markdown_code_view.h"
#include "widgets/code_highlighter.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QWheelEvent>

MarkdownCodeView::MarkdownCodeView(const QString &code, const QString &language, const QColor &foreground, bool dark,
                                   QWidget *parent)
    : QTextEdit(parent)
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
    document()->setPlainText(code);

    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(block);
    QTextCharFormat chars;
    chars.setForeground(foreground);
    cursor.mergeCharFormat(chars);

    m_highlighter = new CodeHighlighter(document(), CodeGrammar::forLanguage(language), dark);
    fitHeight();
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
