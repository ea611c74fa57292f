#pragma once
// Turns the blocks of a parsed document into widgets of the content column:
// text views for paragraphs, headings and tables, CodeWrapper frames for code,
// and small containers for lists and quotes. A long table or paragraph becomes
// MarkdownPieces: build() leaves them for the caller to fill turn by turn,
// while blocks nested in lists and quotes are filled at once.
#include "widgets/markdown_document.h"
#include "widgets/markdown_style.h"

#include <QTextCharFormat>
#include <QTextLength>

class QTextCursor;
class QWidget;
class MarkdownTextView;

class MarkdownBlockBuilder {
public:
    static constexpr int blockSpacing = 8;
    // About the text one piece of a long paragraph holds, and the cells of one piece of a long table:
    // each lays out in a few milliseconds.
    static constexpr int pieceChars = 2048;
    static constexpr int pieceCells = 32;

    MarkdownBlockBuilder(const MarkdownDocument &document, MarkdownStyle style);

    QWidget *build(const MarkdownBlock &block, QWidget *parent) const;

private:
    MarkdownTextView *textView(QWidget *parent) const;
    QWidget *textBlock(const MarkdownInlines &inlines, const QFont &font, double lineHeight, QWidget *parent) const;
    MarkdownTextView *textPiece(const MarkdownInlines &inlines, const QFont &font, double lineHeight, int width,
                                QWidget *parent) const;
    QWidget *codeBlock(const MarkdownBlock &block, QWidget *parent) const;
    QWidget *listBlock(const MarkdownBlock &block, int depth, QWidget *parent) const;
    QWidget *quoteBlock(const MarkdownBlock &block, QWidget *parent) const;
    QWidget *tableBlock(const MarkdownBlock &block, QWidget *parent) const;
    MarkdownTextView *tablePiece(const MarkdownBlock &block, int from, int to, int columns,
                                 const QList<QTextLength> &widths, int width, QWidget *parent) const;
    QWidget *ruleBlock(QWidget *parent) const;
    QWidget *column(const std::vector<MarkdownBlock> &blocks, int spacing, int depth, QWidget *parent) const;
    QWidget *buildAt(const MarkdownBlock &block, int depth, QWidget *parent) const;
    void insertInlines(QTextCursor &cursor, const MarkdownInlines &inlines, const QTextCharFormat &base) const;

    const MarkdownDocument &m_doc;
    MarkdownStyle m_style;
};
