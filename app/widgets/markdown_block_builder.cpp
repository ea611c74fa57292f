#include "widgets/markdown_block_builder.h"
#include "widgets/code_wrapper.h"
#include "widgets/latex_text_object.h"
#include "widgets/markdown_code_view.h"
#include "widgets/markdown_text_view.h"
#include "utils/outside_url.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QUrl>
#include <QVBoxLayout>

namespace {

void openLink(const QString &href) { OutsideUrl::open(href); }

// A quote: a bar down its left side.
class QuoteFrame : public QWidget {
public:
    QuoteFrame(QColor bar, QWidget *parent) : QWidget(parent), m_bar(std::move(bar)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 0, 4, height()), m_bar);
    }

private:
    QColor m_bar;
};

class RuleLine : public QWidget {
public:
    RuleLine(QColor color, QWidget *parent) : QWidget(parent), m_color(std::move(color))
    {
        setFixedHeight(9);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(0, 4, width(), 1), m_color);
    }

private:
    QColor m_color;
};

QString bulletFor(int depth)
{
    static const QString bullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA")};
    return bullets[std::min(depth, 2)];
}

bool hasDisplayFormula(const MarkdownInlines &inlines, const MarkdownDocument &doc)
{
    for (const auto &run : inlines) {
        if (run.kind == MarkdownInline::Kind::Latex
            && doc.formulas[std::size_t(run.latex)].attributes.value(QStringLiteral("isInline")) != QLatin1String("true"))
            return true;
    }
    return false;
}

} // namespace

MarkdownBlockBuilder::MarkdownBlockBuilder(const MarkdownDocument &document, MarkdownStyle style)
    : m_doc(document)
    , m_style(std::move(style))
{
}

QWidget *MarkdownBlockBuilder::build(const MarkdownBlock &block, QWidget *parent) const
{
    return buildAt(block, 0, parent);
}

QWidget *MarkdownBlockBuilder::buildAt(const MarkdownBlock &block, int depth, QWidget *parent) const
{
    switch (block.kind) {
    case MarkdownBlock::Kind::Paragraph:
        return textBlock(block.inlines, m_style.paragraphFont, m_style.paragraphLineHeight, parent);
    case MarkdownBlock::Kind::Heading:
        return textBlock(block.inlines, MarkdownStyle::headingFont(block.level), 1.25, parent);
    case MarkdownBlock::Kind::Code: return codeBlock(block, parent);
    case MarkdownBlock::Kind::Quote: return quoteBlock(block, parent);
    case MarkdownBlock::Kind::List: return listBlock(block, depth, parent);
    case MarkdownBlock::Kind::ListItem: return column(block.children, blockSpacing, depth, parent);
    case MarkdownBlock::Kind::Table: return tableBlock(block, parent);
    case MarkdownBlock::Kind::Rule: return ruleBlock(parent);
    case MarkdownBlock::Kind::Html: {
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        const QString text = QString(block.code).remove(tag).trimmed();
        if (text.isEmpty())
            return nullptr;
        MarkdownInline run;
        run.text = text;
        return textBlock({run}, m_style.paragraphFont, m_style.paragraphLineHeight, parent);
    }
    }
    return nullptr;
}

MarkdownTextView *MarkdownBlockBuilder::textView(QWidget *parent) const
{
    auto *view = new MarkdownTextView(parent);
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, m_style.textColor);
    view->setPalette(palette);
    view->document()->setDefaultFont(m_style.paragraphFont);
    QObject::connect(view, &MarkdownTextView::linkActivated, view, &openLink);
    return view;
}

void MarkdownBlockBuilder::insertInlines(QTextCursor &cursor, const MarkdownInlines &inlines,
                                         const QTextCharFormat &base) const
{
    for (const MarkdownInline &run : inlines) {
        QTextCharFormat format = base;
        if (run.bold)
            format.setFontWeight(QFont::Bold);
        if (run.italic)
            format.setFontItalic(true);
        if (run.strike)
            format.setFontStrikeOut(true);
        if (run.underline)
            format.setFontUnderline(true);
        if (!run.href.isEmpty() && run.kind != MarkdownInline::Kind::Image) {
            format.setAnchor(true);
            format.setAnchorHref(run.href);
            format.setForeground(m_style.linkColor);
            format.setFontUnderline(true);
        }
        switch (run.kind) {
        case MarkdownInline::Kind::Text:
            cursor.insertText(run.text, format);
            break;
        case MarkdownInline::Kind::Code: {
            QFont mono(QStringLiteral("monospace"));
            mono.setStyleHint(QFont::Monospace);
            format.setFontFamilies({mono.family(), QStringLiteral("monospace")});
            format.setFontFixedPitch(true);
            format.setBackground(m_style.inlineCodeBackground);
            cursor.insertText(run.text, format);
            break;
        }
        case MarkdownInline::Kind::SoftBreak:
            cursor.insertText(QStringLiteral(" "), format);
            break;
        case MarkdownInline::Kind::HardBreak:
            cursor.insertText(QString(QChar::LineSeparator), format);
            break;
        case MarkdownInline::Kind::Image: {
            // Pictures from the network are never fetched on their own: the alternative
            // text stands in their place, as a link to the picture.
            format.setAnchor(true);
            format.setAnchorHref(run.href);
            format.setForeground(m_style.linkColor);
            format.setFontItalic(true);
            cursor.insertText(QStringLiteral("\U0001F5BC ") + (run.text.isEmpty() ? run.href : run.text), format);
            break;
        }
        case MarkdownInline::Kind::Latex: {
            const MarkdownElement &element = m_doc.formulas[std::size_t(run.latex)];
            auto node = latexGenerator(element, m_style);
            node->setParentStyle(format.font(), m_style.textColor);
            const LatexRendering rendering = node->build();
            if (rendering.box) {
                LatexTextObject::insert(cursor, rendering, element.textContent, format);
            } else {
                QTextCharFormat failed = format;
                failed.setForeground(rendering.color);
                cursor.insertText(element.textContent, failed);
            }
            break;
        }
        }
    }
}

QWidget *MarkdownBlockBuilder::textBlock(const MarkdownInlines &inlines, const QFont &font, double lineHeight,
                                         QWidget *parent) const
{
    MarkdownTextView *view = textView(parent);
    QTextCursor cursor(view->document());
    // One edit: the document is laid out once at the end, not again after each
    // run (a paragraph of thousands of formulas took seconds).
    cursor.beginEditBlock();
    QTextBlockFormat block;
    // A line that holds a display formula is as tall as the formula's box.
    if (!hasDisplayFormula(inlines, m_doc))
        block.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat chars;
    chars.setFont(font);
    chars.setForeground(m_style.textColor);
    cursor.setBlockCharFormat(chars);
    insertInlines(cursor, inlines, chars);
    cursor.endEditBlock();
    return view;
}

QWidget *MarkdownBlockBuilder::codeBlock(const MarkdownBlock &block, QWidget *parent) const
{
    auto *code = new MarkdownCodeView(block.code, block.language, CodeWrapper::foregroundFor(m_style), m_style.dark);
    return new CodeWrapper(code, block.code, block.language, m_style, parent);
}

QWidget *MarkdownBlockBuilder::column(const std::vector<MarkdownBlock> &blocks, int spacing, int depth,
                                      QWidget *parent) const
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (const MarkdownBlock &child : blocks) {
        if (QWidget *w = buildAt(child, depth, box))
            layout->addWidget(w);
    }
    return box;
}

QWidget *MarkdownBlockBuilder::listBlock(const MarkdownBlock &block, int depth, QWidget *parent) const
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(block.tight ? 2 : blockSpacing);
    int number = block.start;
    for (const MarkdownBlock &item : block.children) {
        auto *row = new QWidget(box);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        QString marker = block.ordered ? QString::number(number++) + "." : bulletFor(depth);
        if (item.task)
            marker = item.checked ? QStringLiteral("\u2611") : QStringLiteral("\u2610");
        MarkdownInline run;
        run.text = marker;
        QWidget *markerView = textBlock({run}, m_style.paragraphFont, m_style.paragraphLineHeight, row);
        markerView->setFixedWidth(block.ordered ? 26 : 16);
        static_cast<MarkdownTextView *>(markerView)->document()->setDefaultTextOption(QTextOption(Qt::AlignRight));
        QTextCursor c(static_cast<MarkdownTextView *>(markerView)->document());
        QTextBlockFormat right;
        right.setAlignment(Qt::AlignRight);
        c.mergeBlockFormat(right);
        rowLayout->addWidget(markerView, 0, Qt::AlignTop);
        rowLayout->addWidget(column(item.children, block.tight ? 2 : blockSpacing, depth + 1, row), 1);
        layout->addWidget(row);
    }
    return box;
}

QWidget *MarkdownBlockBuilder::quoteBlock(const MarkdownBlock &block, QWidget *parent) const
{
    QColor bar = m_style.ruleColor;
    auto *frame = new QuoteFrame(bar, parent);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 2, 0, 2);
    layout->addWidget(column(block.children, blockSpacing, 0, frame));
    return frame;
}

QWidget *MarkdownBlockBuilder::tableBlock(const MarkdownBlock &block, QWidget *parent) const
{
    MarkdownTextView *view = textView(parent);
    int columns = 0;
    for (const auto &row : block.rows)
        columns = std::max(columns, int(row.size()));
    if (block.rows.empty() || columns == 0)
        return view;
    QTextCursor cursor(view->document());
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderBrush(m_style.ruleColor);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellPadding(6);
    format.setCellSpacing(0);
    format.setHeaderRowCount(block.headerRows);
    cursor.beginEditBlock(); // laid out once, when every cell is filled
    QTextTable *table = cursor.insertTable(int(block.rows.size()), columns, format);
    for (int r = 0; r < int(block.rows.size()); ++r) {
        const bool header = r < block.headerRows;
        for (int c = 0; c < int(block.rows[std::size_t(r)].size()); ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            if (header) {
                QTextCharFormat cellFormat = cell.format();
                cellFormat.setBackground(m_style.inlineCodeBackground);
                cell.setFormat(cellFormat);
            }
            QTextCursor cellCursor = cell.firstCursorPosition();
            QTextBlockFormat blockFormat;
            blockFormat.setAlignment(c < int(block.alignments.size()) ? block.alignments[std::size_t(c)] : Qt::AlignLeft);
            blockFormat.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
            cellCursor.setBlockFormat(blockFormat);
            QTextCharFormat chars;
            chars.setFont(m_style.paragraphFont);
            chars.setForeground(m_style.textColor);
            if (header)
                chars.setFontWeight(QFont::Bold);
            insertInlines(cellCursor, block.rows[std::size_t(r)][std::size_t(c)], chars);
        }
    }
    cursor.endEditBlock();
    return view;
}

QWidget *MarkdownBlockBuilder::ruleBlock(QWidget *parent) const { return new RuleLine(m_style.ruleColor, parent); }
