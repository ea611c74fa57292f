#include "widgets/markdown_block_builder.h"
#include "widgets/code_wrapper.h"
#include "widgets/latex_text_object.h"
#include "widgets/markdown_code_view.h"
#include "widgets/markdown_pieces.h"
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

// What a run costs the layout, about: its characters; a formula is a box of its own.
qsizetype weightOf(const MarkdownInline &run)
{
    return run.kind == MarkdownInline::Kind::Latex ? 64 : std::max<qsizetype>(run.text.size(), 1);
}

// The runs of the next piece of a long paragraph, from run *index at *offset on, of about
// pieceChars characters: a long run is cut after a space or line break near the end of the
// piece, or anywhere (never inside a surrogate pair) when it has none there, as in one long word.
MarkdownInlines nextRuns(const MarkdownInlines &runs, std::size_t *index, qsizetype *offset)
{
    MarkdownInlines piece;
    qsizetype weight = 0;
    while (*index < runs.size() && weight < MarkdownBlockBuilder::pieceChars) {
        MarkdownInline part = runs[*index];
        const bool text = part.kind == MarkdownInline::Kind::Text || part.kind == MarkdownInline::Kind::Code;
        const qsizetype room = MarkdownBlockBuilder::pieceChars - weight;
        if (text && part.text.size() - *offset > room) {
            qsizetype cut = *offset + room;
            for (qsizetype i = cut - 1; i > *offset + room / 2; --i) {
                if (part.text.at(i).isSpace()) {
                    cut = i + 1;
                    break;
                }
            }
            if (part.text.at(cut - 1).isHighSurrogate())
                --cut;
            part.text = part.text.mid(*offset, cut - *offset);
            *offset = cut;
            piece.push_back(std::move(part));
            break;
        }
        if (*offset > 0)
            part.text = part.text.mid(*offset);
        weight += weightOf(part);
        piece.push_back(std::move(part));
        ++*index;
        *offset = 0;
    }
    return piece;
}

// The shared widths of a long table's columns, as shares of the full width: each column's
// longest cell, within bounds, so that every piece draws its columns alike.
QList<QTextLength> columnShares(const MarkdownBlock &table, int columns)
{
    std::vector<qsizetype> longest(std::size_t(columns), 3);
    for (const auto &row : table.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            qsizetype length = 0;
            for (const MarkdownInline &run : row[c])
                length += weightOf(run);
            longest[c] = std::max(longest[c], std::min<qsizetype>(length, 40));
        }
    }
    double total = 0;
    for (const qsizetype l : longest)
        total += double(l + 2);
    QList<QTextLength> widths;
    for (const qsizetype l : longest)
        widths.append(QTextLength(QTextLength::PercentageLength, 100.0 * double(l + 2) / total));
    return widths;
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
    qsizetype weight = 0;
    for (const MarkdownInline &run : inlines)
        weight += weightOf(run);
    if (weight <= pieceChars)
        return textPiece(inlines, font, lineHeight, 0, parent);
    // The layout of one paragraph costs more than linear time in its length (a
    // 40 KB word took over 100 ms): it goes in as pieces, each a few lines.
    auto next = [builder = *this, inlines, font, lineHeight, index = std::size_t(0),
                 offset = qsizetype(0)](QWidget *parent, int width) mutable -> QWidget * {
        if (index >= inlines.size())
            return nullptr;
        return builder.textPiece(nextRuns(inlines, &index, &offset), font, lineHeight, width, parent);
    };
    return new MarkdownPieces(std::move(next), parent);
}

MarkdownTextView *MarkdownBlockBuilder::textPiece(const MarkdownInlines &inlines, const QFont &font,
                                                  double lineHeight, int width, QWidget *parent) const
{
    MarkdownTextView *view = textView(parent);
    // Laid out once, at the width it will be shown at, when that is known.
    if (width > 0)
        view->document()->setTextWidth(width);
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
    if (width > 0)
        view->heightForWidth(width);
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
        QWidget *w = buildAt(child, depth, box);
        if (auto *pieces = qobject_cast<MarkdownPieces *>(w))
            pieces->fillAll();
        if (w)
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
    int columns = 0;
    for (const auto &row : block.rows)
        columns = std::max(columns, int(row.size()));
    if (block.rows.empty() || columns == 0)
        return textView(parent);
    const int rows = int(block.rows.size());
    const int pieceRows = std::max(1, pieceCells / columns);
    if (rows <= block.headerRows + 2 * pieceRows)
        return tablePiece(block, 0, rows, columns, {}, 0, parent);
    // A table's layout costs about a third of a millisecond a row: a long one goes in
    // as pieces of a few rows, with the same column widths in each.
    auto next = [builder = *this, &block, columns, pieceRows, widths = columnShares(block, columns),
                 from = 0](QWidget *parent, int width) mutable -> QWidget * {
        const int total = int(block.rows.size());
        if (from >= total)
            return nullptr;
        const int to = std::min(total, (from == 0 ? block.headerRows : from) + pieceRows);
        MarkdownTextView *piece = builder.tablePiece(block, from, to, columns, widths, width, parent);
        from = to;
        return piece;
    };
    return new MarkdownPieces(std::move(next), parent);
}

MarkdownTextView *MarkdownBlockBuilder::tablePiece(const MarkdownBlock &block, int from, int to, int columns,
                                                   const QList<QTextLength> &widths, int width,
                                                   QWidget *parent) const
{
    MarkdownTextView *view = textView(parent);
    if (width > 0)
        view->document()->setTextWidth(width);
    QTextCursor cursor(view->document());
    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderBrush(m_style.ruleColor);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellPadding(6);
    format.setCellSpacing(0);
    format.setHeaderRowCount(from == 0 ? std::min(block.headerRows, to) : 0);
    if (!widths.isEmpty()) {
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setColumnWidthConstraints(widths);
    }
    cursor.beginEditBlock(); // laid out once, when every cell is filled
    QTextTable *table = cursor.insertTable(to - from, columns, format);
    for (int r = from; r < to; ++r) {
        const bool header = r < block.headerRows;
        const auto &cells = block.rows[std::size_t(r)];
        for (int c = 0; c < int(cells.size()); ++c) {
            QTextTableCell cell = table->cellAt(r - from, c);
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
            insertInlines(cellCursor, cells[std::size_t(c)], chars);
        }
    }
    cursor.endEditBlock();
    if (width > 0)
        view->heightForWidth(width);
    return view;
}

QWidget *MarkdownBlockBuilder::ruleBlock(QWidget *parent) const { return new RuleLine(m_style.ruleColor, parent); }
