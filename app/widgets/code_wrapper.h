#pragma once
// The frame around a fenced code block: a header with the language tag and a
// copy button, and the highlighted code below, in the colours of the theme.
#include "widgets/markdown_style.h"

#include <QWidget>

class QLabel;
class QToolButton;

class CodeWrapper : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of codeView.
    CodeWrapper(QWidget *codeView, QString code, QString language, const MarkdownStyle &style,
                QWidget *parent = nullptr);

    QString code() const { return m_code; }
    QString language() const { return m_language; }
    QToolButton *copyButton() const { return m_copy; }
    QLabel *languageLabel() const { return m_label; }

    // The colours of the table for the theme's brightness.
    QColor frameBackground() const;
    QColor frameBorder() const;       // invalid: no border
    QColor headerBackground() const;
    QColor foreground() const;
    static QColor foregroundFor(const MarkdownStyle &style);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void copyToClipboard();

    QString m_code;
    QString m_language;
    MarkdownStyle m_style;
    QWidget *m_header = nullptr;
    QLabel *m_label = nullptr;
    QToolButton *m_copy = nullptr;
};
