#pragma once
// The highlighted code of a fenced block: monospace, never wrapped, scrolling
// sideways when a line is wider than the frame, and exactly as tall as its lines.
// A long block is put in a few hundred lines per turn of the event loop, each
// line coloured as it goes in, so the window never waits for the whole of it.
#include "widgets/code_highlighter.h"
#include "widgets/markdown_style.h"

#include <QList>
#include <QTextEdit>

#include <limits>

class MarkdownCodeView : public QTextEdit {
    Q_OBJECT
public:
    struct Line {
        QString text;
        bool plain; // a piece of a line past the highlighter's cap
    };
    // The UI-thread time one turn of filling may take.
    static constexpr int sliceBudgetMs = 4;

    MarkdownCodeView(const QString &code, const QString &language, const QColor &foreground, bool dark,
                     QWidget *parent = nullptr);

    const CodeHighlighter &highlighter() const { return m_highlighter; }
    // Every line is in, coloured.
    bool isHighlighted() const { return m_next >= m_lines.size(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void highlighted();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // Puts in lines until the budget is spent, at most maxLines of them.
    void fillSlice(qsizetype maxLines = std::numeric_limits<qsizetype>::max());
    void fitHeight();

    QList<Line> m_lines;
    qsizetype m_next = 0;
    int m_spanState = 0;
    CodeHighlighter m_highlighter;
    QColor m_foreground;
};
