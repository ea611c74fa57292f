#pragma once
// The rendered document: a column of blocks, 8 pixels apart, inside the given
// insets. Given a limited height it scrolls; its height for a width is that
// of its content. A long document is built a few blocks per turn of the event
// loop, and a long table or paragraph a few pieces per turn, so the window
// never waits for the whole of it.
#include "widgets/markdown_document.h"
#include "widgets/markdown_pieces.h"

#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <memory>

class QElapsedTimer;
class QVBoxLayout;


class MarkdownView : public QScrollArea {
    Q_OBJECT
public:
    // The UI-thread time one turn of building may take: the layout and drawing of what it
    // added come after it in the same frame.
    static constexpr int sliceBudgetMs = 4;
    static constexpr int pageSize = 12;
    // A text this long is parsed on a worker: md4c reads a text in one go, and past about
    // this length that alone takes longer than a turn may.
    static constexpr qsizetype parseAsideChars = 32 * 1024;

    explicit MarkdownView(QWidget *parent = nullptr);

    void setMarkdown(const QString &markdown);
    void setContentInsets(const QMargins &insets);
    QMargins contentInsets() const { return m_insets; }
    QString markdown() const { return m_markdown; }
    bool isBuilt() const { return !m_parsing && m_next >= m_total && !m_filling; }
    // The parsed form of markdown(), kept until the text changes (while a long text is
    // parsed, that of the text before it).
    std::shared_ptr<const MarkdownDocument> document() const { return m_doc; }
    QWidget *column() const { return m_column; }
    // The widgets of the column's blocks, top to bottom.
    QList<QWidget *> blocks() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void built();

protected:
    void changeEvent(QEvent *event) override;

private:
    // spentMs: what the turn has already spent of the slice's budget.
    void rebuild(int spentMs = 0);
    void buildSlice(int generation, int spentMs = 0);
    int blockWidth() const;
    void retire(QWidget *old);
    void dismantleSlice();
    void queueDismantle();
    void dismantleWithin(const QElapsedTimer &clock, qint64 budgetMs);
    // The height of what has gone in, beside the scroll bar.
    int builtHeight() const;
    void keepScrollBar();

    QString m_markdown;
    QMargins m_insets;
    std::shared_ptr<const MarkdownDocument> m_doc;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_page = nullptr;
    std::size_t m_next = 0;
    std::size_t m_total = 0;
    QPointer<MarkdownPieces> m_filling; // the block whose pieces are going in
    QList<QPointer<QWidget>> m_retired; // what a rebuild replaced, children first
    int m_generation = 0;
    int m_parse = 0;        // counts setMarkdown calls: a parse that finishes late is dropped
    bool m_parsing = false; // a long text's parse is under way on a worker
    bool m_rebuildQueued = false;
    bool m_dismantleQueued = false;
    bool m_barForPieces = false; // the bar is on for pieces still going in, not yet for the height

    QColor m_builtColor;
};
