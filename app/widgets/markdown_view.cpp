#include "widgets/markdown_view.h"
#include "widgets/markdown_block_builder.h"
#include "widgets/markdown_parser.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

MarkdownView::MarkdownView(QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MarkdownView::setMarkdown(const QString &markdown)
{
    m_markdown = markdown;
    const int parse = ++m_parse;
    // Parsed once: a theme switch builds the blocks again from this document.
    if (markdown.size() < parseAsideChars) {
        m_parsing = false;
        QElapsedTimer clock;
        clock.start();
        m_doc = std::make_shared<const MarkdownDocument>(MarkdownParser::parse(markdown));
        m_barForPieces = false;
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The parse is this turn's work: the blocks begin in the next if it took the budget.
        rebuild(int(clock.elapsed()));
        return;
    }
    m_parsing = true;
    QtConcurrent::run([markdown] { return std::make_shared<const MarkdownDocument>(MarkdownParser::parse(markdown)); })
        .then(this, [this, parse](std::shared_ptr<const MarkdownDocument> doc) {
            if (parse != m_parse)
                return;
            m_parsing = false;
            m_doc = std::move(doc);
            m_barForPieces = false;
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            rebuild();
        });
}

void MarkdownView::setContentInsets(const QMargins &insets)
{
    m_insets = insets;
    if (m_layout)
        m_layout->setContentsMargins(insets);
}

QList<QWidget *> MarkdownView::blocks() const
{
    QList<QWidget *> out;
    if (!m_layout)
        return out;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget *page = m_layout->itemAt(i)->widget();
        for (int j = 0; page && j < page->layout()->count(); ++j) {
            if (QWidget *w = page->layout()->itemAt(j)->widget())
                out.append(w);
        }
    }
    return out;
}

int MarkdownView::heightForWidth(int width) const
{
    if (!m_column)
        return 0;
    return m_column->heightForWidth(width);
}

QSize MarkdownView::sizeHint() const
{
    const int w = width() > 0 ? width() : 480;
    return QSize(w, std::max(heightForWidth(w), 0));
}

void MarkdownView::rebuild(int spentMs)
{
    const int generation = ++m_generation;
    m_builtColor = MarkdownStyle::forWidget(this).textColor;
    // Hiding what goes is part of the turn's budget: it hides every block of it.
    QElapsedTimer clock;
    clock.start();
    if (QWidget *old = takeWidget())
        retire(old);
    spentMs += int(clock.elapsed());
    m_column = new QWidget();
    m_column->setAutoFillBackground(false);
    // The column and its pages grow at their foot as blocks go in: only what is new is drawn.
    m_column->setAttribute(Qt::WA_StaticContents);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(m_insets);
    m_layout->setSpacing(MarkdownBlockBuilder::blockSpacing);
    m_layout->setAlignment(Qt::AlignTop);
    setWidget(m_column);
    m_page = nullptr;
    m_filling = nullptr;
    m_next = 0;
    m_total = m_doc->blocks.size();
    buildSlice(generation, spentMs);
}

void MarkdownView::retire(QWidget *old)
{
    // Kept, hidden, until it is gone: deleting a long table's pieces at once took tens of
    // milliseconds, so they go a few per turn, each before what holds it. A block is
    // deleted whole (a code frame's inner widgets belong to it).
    old->setParent(this);
    old->hide();
    const bool idle = m_retired.isEmpty();
    for (QWidget *page : old->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        for (QWidget *block : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (auto *pieces = qobject_cast<MarkdownPieces *>(block)) {
                for (QWidget *piece : pieces->pieces())
                    m_retired.append(piece);
            }
            m_retired.append(block);
        }
        m_retired.append(page);
    }
    m_retired.append(old);
    if (idle)
        queueDismantle();
}

void MarkdownView::queueDismantle()
{
    if (std::exchange(m_dismantleQueued, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_dismantleQueued = false;
        dismantleSlice();
    });
}

void MarkdownView::dismantleSlice()
{
    // While blocks go in, what they replace goes in what is left of their turns: a
    // slice of each in one turn took twice the budget.
    if (!isBuilt())
        return;
    QElapsedTimer clock;
    clock.start();
    dismantleWithin(clock, sliceBudgetMs);
    if (!m_retired.isEmpty())
        queueDismantle();
}

void MarkdownView::dismantleWithin(const QElapsedTimer &clock, qint64 budgetMs)
{
    while (!m_retired.isEmpty() && clock.elapsed() < budgetMs)
        delete m_retired.takeFirst().data();
}

int MarkdownView::blockWidth() const
{
    // A long block is laid out beside the scroll bar it will bring, before the bar shows:
    // laid out at the full width first, every piece would be laid out again when it does.
    int width = viewport()->width();
    if (!verticalScrollBar()->isVisible() && verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        width -= verticalScrollBar()->sizeHint().width();
    return width - m_insets.left() - m_insets.right();
}

int MarkdownView::builtHeight() const
{
    int height = m_column->heightForWidth(blockWidth() + m_insets.left() + m_insets.right());
    // A block is left out of the column's height until it is shown, a turn after it went in;
    // the pieces going in know their own height.
    if (m_filling)
        height += m_filling->heightForWidth(blockWidth());
    return height;
}

void MarkdownView::keepScrollBar()
{
    // With the bar shown as needed, the scroll area asks the column's height at every
    // width from the viewport's full one down to the one beside the bar, and each new
    // block is laid out at each: once the text is taller than the view, the bar stays.
    // Asked at the width beside the bar, where the blocks were laid out, before the scroll
    // area first lays the column out and asks its widths.
    if (!m_column)
        return;
    // Pieces still going in are a long table or paragraph, all but always taller than the
    // view: the bar comes with the first of them, before they are laid out at the full width.
    // Should the whole text fit after all, the bar goes again.
    const bool growing = m_filling && !m_filling->isFilled();
    const bool tall = growing || builtHeight() > viewport()->height();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && tall) {
        m_barForPieces = growing && builtHeight() <= viewport()->height();
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else if (m_barForPieces && !growing) {
        m_barForPieces = false;
        if (!tall)
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

void MarkdownView::buildSlice(int generation, int spentMs)
{
    if (generation != m_generation)
        return;
    QElapsedTimer clock;
    clock.start();
    // What goes in while the built part ends in view is drawn in the same frame: a table's
    // piece took 3 ms to draw, so such a turn takes half the budget.
    const bool inView = builtHeight() < verticalScrollBar()->value() + viewport()->height();
    const qint64 budget = (inView ? sliceBudgetMs / 2 : sliceBudgetMs) - spentMs;
    const MarkdownBlockBuilder builder(*m_doc, MarkdownStyle::forWidget(this));
    for (;;) {
        if (m_filling) {
            if (!m_filling->fill(clock, budget, blockWidth()))
                break;
            m_filling = nullptr;
        }
        if (m_next >= m_total || clock.elapsed() >= budget)
            break;
        // Blocks go into pages of a few, so adding one lays out its page, not the whole column.
        if (!m_page || m_page->layout()->count() >= pageSize) {
            m_page = new QWidget(m_column);
            m_page->resize(blockWidth(), 0); // not its placeholder width: its blocks would be laid out there
            m_page->setAttribute(Qt::WA_StaticContents);
            auto *pageLayout = new QVBoxLayout(m_page);
            pageLayout->setContentsMargins(0, 0, 0, 0);
            pageLayout->setSpacing(MarkdownBlockBuilder::blockSpacing);
            m_layout->addWidget(m_page);
        }
        QWidget *w = builder.build(m_doc->blocks[m_next], m_page);
        if (w)
            m_page->layout()->addWidget(w);
        ++m_next;
        if (auto *pieces = qobject_cast<MarkdownPieces *>(w); pieces && !pieces->isFilled())
            m_filling = pieces;
    }
    dismantleWithin(clock, budget);
    updateGeometry();
    keepScrollBar();
    if (!isBuilt()) {
        QTimer::singleShot(0, this, [this, generation] { buildSlice(generation); });
        return;
    }
    if (!m_retired.isEmpty())
        queueDismantle();
    Q_EMIT built();
}

void MarkdownView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    // A theme switch recolours the document (formulas, code frames) from its source.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && m_column
        && !m_rebuildQueued && MarkdownStyle::forWidget(this).textColor != m_builtColor) {
        m_rebuildQueued = true;
        // The switch restyled every widget in its own turn, and the window repaints in
        // the next: the rebuild begins in the turn after both.
        QTimer::singleShot(0, this, [this] {
            QTimer::singleShot(0, this, [this] {
                m_rebuildQueued = false;
                rebuild();
            });
        });
    }
}
