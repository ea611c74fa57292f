#pragma once
// The highlighted code of a fenced block: monospace, never wrapped, scrolling
// sideways when a line is wider than the frame, and exactly as tall as its lines.
#include "widgets/markdown_style.h"

#include <QTextEdit>

class CodeHighlighter;

class MarkdownCodeView : public QTextEdit {
    Q_OBJECT
public:
    MarkdownCodeView(const QString &code, const QString &language, const QColor &foreground, bool dark,
                     QWidget *parent = nullptr);

    CodeHighlighter *highlighter() const { return m_highlighter; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void fitHeight();

    CodeHighlighter *m_highlighter = nullptr;
};
