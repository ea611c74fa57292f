#include "widgets/markdown_text_view.h"
#include "widgets/latex_text_object.h"

#include "engine/translations.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>

MarkdownTextView::MarkdownTextView(QWidget *parent)
    : QWidget(parent)
    , m_doc(new QTextDocument(this))
    , m_selection(m_doc)
{
    m_doc->setDocumentMargin(0);
    m_doc->setUndoRedoEnabled(false);
    LatexTextObject::install(m_doc);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    connect(m_doc->documentLayout(), &QAbstractTextDocumentLayout::update, this, qOverload<>(&QWidget::update));
}

int MarkdownTextView::heightForWidth(int width) const
{
    if (width <= 0)
        return 0;
    // Layouts ask for several widths in turn; laying a table out again for each is what costs.
    if (m_heights.revision == m_doc->revision()) {
        for (const auto &[w, h] : m_heights.known)
            if (w == width)
                return h;
    } else {
        m_heights = {m_doc->revision(), {}};
    }
    setTextWidth(width);
    const int h = int(std::ceil(m_doc->size().height()));
    if (m_heights.known.size() >= 4)
        m_heights.known.erase(m_heights.known.begin());
    m_heights.known.emplace_back(width, h);
    return h;
}

QSize MarkdownTextView::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

QSize MarkdownTextView::minimumSizeHint() const { return QSize(0, 0); }

void MarkdownTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Laid out at its width when it is next drawn or pointed at: a layout passes its widgets
    // through passing widths, and a long block laid out at each would stall the window.
}

void MarkdownTextView::setTextWidth(int width) const
{
    // Setting the width lays the whole document out again, even when it is the same;
    // a layout that only moves or heightens the view must not pay that.
    if (m_doc->textWidth() != width)
        m_doc->setTextWidth(width);
}

void MarkdownTextView::paintEvent(QPaintEvent *event)
{
    setTextWidth(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = event->rect();
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    if (m_selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = m_selection;
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    m_doc->documentLayout()->draw(&painter, context);
}

int MarkdownTextView::positionAt(const QPoint &pos) const
{
    setTextWidth(width());
    return m_doc->documentLayout()->hitTest(pos, Qt::FuzzyHit);
}

QString MarkdownTextView::anchorAt(const QPoint &pos) const
{
    setTextWidth(width());
    return m_doc->documentLayout()->anchorAt(pos);
}

QString MarkdownTextView::textOf(int from, int to) const
{
    QString out;
    for (QTextBlock block = m_doc->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        if (!out.isEmpty() || block.position() > from)
            out += '\n';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int fs = fragment.position(), fe = fs + fragment.length();
            const int s = std::max(fs, from), e = std::min(fe, to);
            if (s >= e)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() == LatexTextObject::objectType)
                out += format.property(LatexTextObject::sourceProperty).toString();
            else
                out += fragment.text().mid(s - fs, e - s);
        }
    }
    out.replace(QChar::LineSeparator, '\n');
    out.replace(QChar::Nbsp, ' ');
    return out;
}

QString MarkdownTextView::toPlainText() const { return textOf(0, m_doc->characterCount() - 1); }

QString MarkdownTextView::selectedText() const
{
    if (!m_selection.hasSelection())
        return {};
    return textOf(m_selection.selectionStart(), m_selection.selectionEnd());
}

void MarkdownTextView::selectAll()
{
    m_selection.select(QTextCursor::Document);
    update();
}

void MarkdownTextView::copySelection() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void MarkdownTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPos = event->position().toPoint();
    const int pos = positionAt(m_pressPos);
    if (event->modifiers() & Qt::ShiftModifier && pos >= 0) {
        m_selection.setPosition(pos, QTextCursor::KeepAnchor);
    } else {
        m_selection = QTextCursor(m_doc);
        if (pos >= 0)
            m_selection.setPosition(pos);
    }
    m_dragging = true;
    update();
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (m_dragging) {
        const int pos = positionAt(p);
        if (pos >= 0) {
            m_selection.setPosition(pos, QTextCursor::KeepAnchor);
            update();
        }
        return;
    }
    setCursor(anchorAt(p).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    const QPoint p = event->position().toPoint();
    if ((p - m_pressPos).manhattanLength() < QApplication::startDragDistance() && !m_selection.hasSelection()) {
        const QString href = anchorAt(p);
        if (!href.isEmpty())
            Q_EMIT linkActivated(href);
    }
}

void MarkdownTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int pos = positionAt(event->position().toPoint());
    if (pos < 0)
        return;
    m_selection.setPosition(pos);
    m_selection.select(QTextCursor::WordUnderCursor);
    update();
}

void MarkdownTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownTextView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason && m_selection.hasSelection()) {
        m_selection.clearSelection();
        update();
    }
}

void MarkdownTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copy = menu.addAction(engine::tr(QStringLiteral("markdown.text.copy")));
    copy->setEnabled(m_selection.hasSelection());
    connect(copy, &QAction::triggered, this, &MarkdownTextView::copySelection);
    QAction *all = menu.addAction(engine::tr(QStringLiteral("markdown.text.select_all")));
    connect(all, &QAction::triggered, this, &MarkdownTextView::selectAll);
    menu.exec(event->globalPos());
}
