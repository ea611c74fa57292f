#include "widgets/markdown_pieces.h"

#include <QElapsedTimer>
#include <QVBoxLayout>

#include <limits>

namespace {

// Pieces go into groups of a few, so adding one lays out its group, not all the others.
constexpr int kGroupSize = 16;

// Grows at its foot only: drawn again only where it is new.
QWidget *stack(QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setAttribute(Qt::WA_StaticContents);
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

} // namespace

MarkdownPieces::MarkdownPieces(NextPiece next, QWidget *parent)
    : QWidget(parent)
    , m_next(std::move(next))
{
    setAttribute(Qt::WA_StaticContents);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

bool MarkdownPieces::fill(const QElapsedTimer &clock, qint64 budgetMs, int width)
{
    // A new stack has a placeholder width, and its layout would lay each piece out there first.
    if (width > 0 && this->width() != width)
        resize(width, height());
    while (m_next && clock.elapsed() < budgetMs) {
        if (!m_group || m_group->layout()->count() >= kGroupSize) {
            m_group = stack(this);
            if (width > 0)
                m_group->resize(width, 0);
            m_layout->addWidget(m_group);
        }
        QWidget *piece = m_next(m_group, width);
        if (!piece) {
            m_next = nullptr;
            break;
        }
        // Its size from the start: shown at a new widget's placeholder width, it would be laid out
        // once more at that width, then again at its own.
        if (width > 0)
            piece->resize(width, piece->heightForWidth(width));
        m_group->layout()->addWidget(piece);
    }
    // The new height at once: laid out at the old one, the stack would squeeze every piece
    // (and draw the shown ones again) before it grows.
    if (width > 0 && m_group) {
        m_group->resize(width, m_group->heightForWidth(width));
        resize(width, heightForWidth(width));
    }
    return isFilled();
}

void MarkdownPieces::fillAll()
{
    QElapsedTimer clock;
    clock.start();
    fill(clock, std::numeric_limits<qint64>::max(), 0);
}

QList<QWidget *> MarkdownPieces::pieces() const
{
    QList<QWidget *> out;
    for (int i = 0; i < m_layout->count(); ++i) {
        QLayout *group = m_layout->itemAt(i)->widget()->layout();
        for (int j = 0; j < group->count(); ++j)
            if (QWidget *w = group->itemAt(j)->widget())
                out.append(w);
    }
    return out;
}

QSize MarkdownPieces::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}
