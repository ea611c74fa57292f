#include "widgets/markdown_pieces.h"

#include <QElapsedTimer>

#include <limits>

namespace {

// Pieces go into groups of a few, so drawing looks through a few groups and one group's
// pieces, not through every piece.
constexpr int kGroupSize = 16;

QList<QWidget *> childWidgets(const QWidget *w) { return w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly); }

} // namespace

// The pieces are placed by hand, not by a layout: a layout is laid out at whatever height
// its widget has, and while the page around the stack has not caught up with its growth it
// squeezed every piece a few pixels and drew the shown ones again, a cost that grew with
// the pieces (12 ms at 400). A piece never changes size but with the width.
MarkdownPieces::MarkdownPieces(NextPiece next, QWidget *parent)
    : QWidget(parent)
    , m_next(std::move(next))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Grows at its foot only: drawn again only where it is new.
    setAttribute(Qt::WA_StaticContents);
}

QWidget *MarkdownPieces::newGroup()
{
    auto *group = new QWidget(this);
    group->setAttribute(Qt::WA_StaticContents);
    group->setGeometry(0, m_height, m_width, 0);
    group->show();
    return group;
}

bool MarkdownPieces::fill(const QElapsedTimer &clock, qint64 budgetMs, int width)
{
    if (width > 0 && width != m_width)
        place(width);
    const qint64 budgetNs = budgetMs * 1'000'000;
    bool added = false;
    // A piece is begun only if one as costly as the last still fits: a table piece takes
    // a millisecond or two, and the drawing of what went in follows in the same frame.
    while (m_next && clock.nsecsElapsed() + (added ? m_pieceNs : 0) < budgetNs) {
        const qint64 begun = clock.nsecsElapsed();
        if (!m_group || childWidgets(m_group).size() >= kGroupSize)
            m_group = newGroup();
        QWidget *piece = m_next(m_group, m_width);
        if (!piece) {
            m_next = nullptr;
            break;
        }
        added = true;
        if (m_width > 0) {
            const int h = piece->heightForWidth(m_width);
            piece->setGeometry(0, m_group->height(), m_width, h);
            m_group->resize(m_width, m_group->height() + h);
            m_height += h;
        }
        piece->show();
        m_pieceNs = clock.nsecsElapsed() - begun;
    }
    if (added)
        updateGeometry();
    return isFilled();
}

void MarkdownPieces::fillAll()
{
    QElapsedTimer clock;
    clock.start();
    fill(clock, std::numeric_limits<qint64>::max() / 1'000'000, 0);
}

void MarkdownPieces::place(int width)
{
    int y = 0;
    for (QWidget *group : childWidgets(this)) {
        int groupHeight = 0;
        for (QWidget *piece : childWidgets(group)) {
            const int h = piece->heightForWidth(width);
            piece->setGeometry(0, groupHeight, width, h);
            groupHeight += h;
        }
        group->setGeometry(0, y, width, groupHeight);
        y += groupHeight;
    }
    m_width = width;
    m_height = y;
}

void MarkdownPieces::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only a new width moves a piece; a new height is the page catching up.
    if (width() > 0 && width() != m_width)
        place(width());
}

QList<QWidget *> MarkdownPieces::pieces() const
{
    QList<QWidget *> out;
    for (const QWidget *group : childWidgets(this))
        out.append(childWidgets(group));
    return out;
}

int MarkdownPieces::heightForWidth(int width) const
{
    if (width == m_width)
        return m_height;
    int h = 0;
    for (QWidget *piece : pieces())
        h += piece->heightForWidth(width);
    return h;
}

QSize MarkdownPieces::sizeHint() const
{
    const int w = m_width > 0 ? m_width : (width() > 0 ? width() : 400);
    return QSize(w, heightForWidth(w));
}
