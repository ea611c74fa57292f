#include "widgets/code_highlighter.h"

namespace {

// Text from a document may hold a lone surrogate; the matcher is told not to
// check each subject again, so each line is checked once here.
bool validUtf16(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= n || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

constexpr auto kUnchecked = QRegularExpression::DontCheckSubjectStringMatchOption;

// The next match of one pattern, kept while it still lies ahead: each pattern
// then scans the line about once, not again from every token.
struct NextMatch {
    int start = -2; // -2: not looked for yet; -1: none to the end of the line
    int end = 0;

    void find(const QRegularExpression &pattern, const QString &text, int pos)
    {
        if (start == -1 || start >= pos)
            return;
        const auto m = pattern.match(text, pos, QRegularExpression::NormalMatch, kUnchecked);
        start = m.hasMatch() ? int(m.capturedStart()) : -1;
        end = m.hasMatch() ? int(m.capturedEnd()) : 0;
    }
};

} // namespace

CodeHighlighter::CodeHighlighter(const CodeGrammar &grammar, bool dark)
    : m_grammar(grammar)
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

QTextCharFormat CodeHighlighter::formatOf(CodeRole role) const
{
    QTextCharFormat format;
    format.setForeground(colorOf(role));
    if (role == CodeRole::Comment)
        format.setFontItalic(true);
    return format;
}

QList<QTextLayout::FormatRange> CodeHighlighter::highlightLine(const QString &text, int *state) const
{
    QList<QTextLayout::FormatRange> out;
    const int n = int(text.size());
    const int spanCount = int(m_grammar.spans.size());
    int inside = *state > 0 && *state <= spanCount ? *state : 0;
    *state = 0;
    // Plain, and the lines after it begin outside any span.
    if (n > maxLineLength || !validUtf16(text))
        return out;
    const auto add = [&](int from, int to, const QTextCharFormat &format) {
        if (to > from)
            out.append({from, to - from, format});
    };
    // From pos inside a span: formats to its end; the position after it, or -1 when it runs on.
    const auto finishSpan = [&](int pos, int index) {
        const auto &span = m_grammar.spans[std::size_t(index)];
        const auto end = span.end.match(text, pos, QRegularExpression::NormalMatch, kUnchecked);
        if (!end.hasMatch()) {
            add(pos, n, formatOf(span.role));
            *state = index + 1;
            return -1;
        }
        const int stop = int(end.capturedEnd());
        add(pos, stop, formatOf(span.role));
        return stop;
    };

    int pos = 0;
    if (inside > 0) {
        pos = finishSpan(0, inside - 1);
        if (pos < 0)
            return out;
    }
    std::vector<NextMatch> spanNext(m_grammar.spans.size());
    std::vector<NextMatch> ruleNext(m_grammar.rules.size());
    // Earliest match wins, the earlier rule on a tie; spans count as rules.
    while (pos < n) {
        int bestStart = n, bestEnd = n, bestRule = -1, bestSpan = -1;
        for (std::size_t i = 0; i < m_grammar.spans.size(); ++i) {
            spanNext[i].find(m_grammar.spans[i].start, text, pos);
            if (spanNext[i].start >= 0 && spanNext[i].start < bestStart) {
                bestStart = spanNext[i].start;
                bestEnd = spanNext[i].end;
                bestSpan = int(i);
            }
        }
        for (std::size_t i = 0; i < m_grammar.rules.size(); ++i) {
            ruleNext[i].find(m_grammar.rules[i].pattern, text, pos);
            const NextMatch &m = ruleNext[i];
            if (m.start >= 0 && m.end > m.start && m.start < bestStart) {
                bestStart = m.start;
                bestEnd = m.end;
                bestRule = int(i);
                bestSpan = -1;
            }
        }
        if (bestSpan >= 0) {
            QTextCharFormat format;
            format.setForeground(colorOf(m_grammar.spans[std::size_t(bestSpan)].role));
            add(bestStart, bestEnd, format);
            pos = finishSpan(bestEnd, bestSpan);
            if (pos < 0)
                return out;
            continue;
        }
        if (bestRule < 0)
            break;
        add(bestStart, bestEnd, formatOf(m_grammar.rules[std::size_t(bestRule)].role));
        pos = bestEnd;
    }
    return out;
}
