#pragma once
// One block of rendered text (a paragraph, a heading, a table): draws its
// QTextDocument at the width it is given, lets the text be selected and
// copied, and opens links when they are clicked.
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>
#include <vector>

class MarkdownTextView : public QWidget {
    Q_OBJECT
public:
    explicit MarkdownTextView(QWidget *parent = nullptr);

    QTextDocument *document() const { return m_doc; }
    // The text with formulas as their source.
    QString toPlainText() const;
    QString selectedText() const;
    void selectAll();
    QString anchorAt(const QPoint &pos) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated(const QString &href);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void setTextWidth(int width) const;
    int positionAt(const QPoint &pos) const;
    QString textOf(int from, int to) const;
    void copySelection() const;

    QTextDocument *m_doc;
    QTextCursor m_selection;
    bool m_dragging = false;
    QPoint m_pressPos;
    struct Heights {
        int revision = -1;
        std::vector<std::pair<int, int>> known;
    };
    mutable Heights m_heights;
};
