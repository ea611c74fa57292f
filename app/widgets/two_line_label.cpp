#include "widgets/two_line_label.h"

#include <QFontMetrics>
#include <QTextLayout>

QString twoLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    layout.endLayout();
    if (!second.isValid())
        return text;
    const QString head = text.left(first.textLength());
    return head + QFontMetrics(font).elidedText(text.mid(first.textLength()), Qt::ElideRight, width);
}

TwoLineLabel::TwoLineLabel(QWidget *parent) : QLabel(parent)
{
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setMaximumHeight(fontMetrics().lineSpacing() * 2 + 2);
}

void TwoLineLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(QString());
    cut();
}

void TwoLineLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    cut();
}

void TwoLineLabel::cut()
{
    const QString shown = width() > 0 ? twoLines(m_fullText, font(), width()) : m_fullText;
    if (shown != text())
        setText(shown);
}
