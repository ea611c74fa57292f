#pragma once
// A block too large to lay out in one turn of the event loop (a long table, a
// very long paragraph): its pieces, each a small text view of its own, stacked
// without a gap and added a few per turn by whoever builds the document.
#include <QWidget>

#include <functional>

class QElapsedTimer;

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

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // At its own width: at any other, every piece would be laid out again.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(int width);
    QWidget *newGroup();

    NextPiece m_next;
    QWidget *m_group = nullptr;
    int m_width = 0;  // what the pieces are placed at; 0 before they are
    int m_height = 0; // their height there
    qint64 m_pieceNs = 0; // what the last piece took to make
};
