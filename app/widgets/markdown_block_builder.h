#pragma once
// Turns the blocks of a parsed document into widgets of the content column:
// text views for paragraphs, headings and tables, CodeWrapper frames for code,
// and small containers for lists and quotes.
#include "widgets/markdown_document.h"
#include "widgets/markdown_style.h"

#include <QTextCharFormat>

class QTextCursor;
class QWidget;
class MarkdownTextView;

class MarkdownBlockBuilder {
public:
    static constexpr int blockSpacing = 8;

    MarkdownBlockBuilder(const MarkdownDocument &document, MarkdownStyle style);

    QWidget *build(const MarkdownBlock &block, QWidget *parent) const;

private:
    MarkdownTextView *textView(QWidget *parent) const;
    QWidget *textBlock(const MarkdownInlines &inlines, const QFont &font, double lineHeight, QWidget *parent) const;
    QWidget *codeBlock(const MarkdownBlock &block, QWidget *parent) const;
    QWidget *listBlock(const MarkdownBlock &block, int depth, QWidget *parent) const;
    QWidget *quoteBlock(const MarkdownBlock &block, QWidget *parent) const;
    QWidget *tableBlock(const MarkdownBlock &block, QWidget *parent) const;
    QWidget *ruleBlock(QWidget *parent) const;
    QWidget *column(const std::vector<MarkdownBlock> &blocks, int spacing, int depth, QWidget *parent) const;
    QWidget *buildAt(const MarkdownBlock &block, int depth, QWidget *parent) const;
    void insertInlines(QTextCursor &cursor, const MarkdownInlines &inlines, const QTextCharFormat &base) const;

    const MarkdownDocument &m_doc;
    MarkdownStyle m_style;
};
