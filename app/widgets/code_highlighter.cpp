#include "widgets/code_highlighter.h"

CodeHighlighter::CodeHighlighter(QTextDocument *document, const CodeGrammar &grammar, bool dark)
    : QSyntaxHighlighter(document)
    , m_grammar(grammar)
    , m_dark(dark)
{
}

QColor CodeHighlighter::colorOf(CodeRole role) const
{
    // The editor colours programmers know from the common dark and light themes.
    switch (role) {
    case CodeRole::Keyword: return m_dark ? QColor(0xFF569CD6) : QColor(0xFF0000FF);
    case CodeRole::Control: return m_dark ? QColor(0xFFC586C0) : QColor(0xFFAF00DB);
    case CodeRole::Type: return m_dark ? QColor(0xFF4EC9B0) : QColor(0xFF267F99);
    case CodeRole::Builtin: return m_dark ? QColor(0xFFDCDCAA) : QColor(0xFF795E26);
    case CodeRole::String: return m_dark ? QColor(0xFFCE9178) : QColor(0xFFA31515);
    case CodeRole::Number: return m_dark ? QColor(0xFFB5CEA8) : QColor(0xFF098658);
    case CodeRole::Comment: return m_dark ? QColor(0xFF6A9955) : QColor(0xFF008000);
    case CodeRole::Function: return m_dark ? QColor(0xFFDCDCAA) : QColor(0xFF795E26);
    case CodeRole::Key: return m_dark ? QColor(0xFF9CDCFE) : QColor(0xFF0451A5);
    case CodeRole::Variable: return m_dark ? QColor(0xFF9CDCFE) : QColor(0xFF001080);
    case CodeRole::Section: return m_dark ? QColor(0xFF4EC9B0) : QColor(0xFF267F99);
    }
    return {};
}

int CodeHighlighter::finishSpan(const QString &text, int pos, int index)
{
    const auto &span = m_grammar.spans[std::size_t(index)];
    QTextCharFormat format;
    format.setForeground(colorOf(span.role));
    if (span.role == CodeRole::Comment)
        format.setFontItalic(true);
    const auto end = span.end.match(text, pos);
    if (!end.hasMatch()) {
        setFormat(pos, int(text.size()) - pos, format);
        setCurrentBlockState(index + 1);
        return -1;
    }
    const int stop = int(end.capturedEnd());
    setFormat(pos, stop - pos, format);
    return stop;
}

void CodeHighlighter::highlightBlock(const QString &text)
{
    setCurrentBlockState(0);
    int pos = 0;
    if (previousBlockState() > 0 && previousBlockState() <= int(m_grammar.spans.size())) {
        pos = finishSpan(text, 0, previousBlockState() - 1);
        if (pos < 0)
            return;
    }
    const int n = int(text.size());
    // Earliest match wins, the earlier rule on a tie; spans count as rules.
    while (pos < n) {
        int bestStart = n, bestEnd = n, bestRule = -1, bestSpan = -1;
        for (std::size_t i = 0; i < m_grammar.spans.size(); ++i) {
            const auto m = m_grammar.spans[i].start.match(text, pos);
            if (m.hasMatch() && m.capturedStart() < bestStart) {
                bestStart = int(m.capturedStart());
                bestEnd = int(m.capturedEnd());
                bestSpan = int(i);
            }
        }
        for (std::size_t i = 0; i < m_grammar.rules.size(); ++i) {
            const auto m = m_grammar.rules[i].pattern.match(text, pos);
            if (m.hasMatch() && m.capturedLength() > 0 && m.capturedStart() < bestStart) {
                bestStart = int(m.capturedStart());
                bestEnd = int(m.capturedEnd());
                bestRule = int(i);
                bestSpan = -1;
            }
        }
        if (bestSpan >= 0) {
            QTextCharFormat format;
            format.setForeground(colorOf(m_grammar.spans[std::size_t(bestSpan)].role));
            setFormat(bestStart, bestEnd - bestStart, format);
            pos = finishSpan(text, bestEnd, bestSpan);
            if (pos < 0)
                return;
            continue;
        }
        if (bestRule < 0)
            return;
        const CodeRole role = m_grammar.rules[std::size_t(bestRule)].role;
        QTextCharFormat format;
        format.setForeground(colorOf(role));
        if (role == CodeRole::Comment)
            format.setFontItalic(true);
        setFormat(bestStart, bestEnd - bestStart, format);
        pos = bestEnd;
    }
}
