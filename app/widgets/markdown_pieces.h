#pragma once
// A block too large to lay out in one turn of the event loop (a long table, a
// very long paragraph): its pieces, each a small text view of its own, stacked
// without a gap and added a few per turn by whoever builds the document.
#include <QWidget>

#include <functional>

class QElapsedTimer;
class QVBoxLayout;

class MarkdownPieces : public QWidget {
    Q_OBJECT
public:
    // Makes the next piece, laid out at width when it is known (> 0); nullptr once all are made.
    using NextPiece = std::function<QWidget *(QWidget *parent, int width)>;

    MarkdownPieces(NextPiece next, QWidget *parent = nullptr);

    // Adds pieces while clock has not reached budgetMs; true once every piece is in.
    bool fill(const QElapsedTimer &clock, qint64 budgetMs, int width);
    void fillAll();
    bool isFilled() const { return !m_next; }
    QList<QWidget *> pieces() const;
    // At its own width: the layout's own hint would lay every piece out at the widest of theirs.
    QSize sizeHint() const override;

private:
    NextPiece m_next;
    QVBoxLayout *m_layout;
    QWidget *m_group = nullptr;
};
