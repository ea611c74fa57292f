// The first step of MarkdownParser: finds the TeX formulas in the inline text
// of the source before md4c sees it. The block structure is followed only as
// far as formulas need: code blocks are skipped, a formula never crosses a
// blank line or a table cell, and the container prefixes ("> ", list markers)
// of continuation lines are not part of a formula's content.
#include "widgets/markdown_parser.h"

#include <QRegularExpression>

namespace {

struct LinePrefix {
    int contentStart = 0;
    int quoteDepth = 0;
    int indent = 0;
    bool listMarker = false;
};

bool isBlankChar(QChar c) { return c == ' ' || c == '\t'; }

LinePrefix stripPrefix(const QString &s, int begin, int end)
{
    LinePrefix p;
    int i = begin;
    while (i < end && isBlankChar(s.at(i))) {
        p.indent += s.at(i) == '\t' ? 4 : 1;
        ++i;
    }
    for (;;) {
        int j = i;
        while (j < end && isBlankChar(s.at(j)))
            ++j;
        if (j < end && s.at(j) == '>') {
            ++p.quoteDepth;
            i = j + 1;
            continue;
        }
        const auto spaceAfter = [&](int k) { return k + 1 >= end || isBlankChar(s.at(k + 1)); };
        if (j < end && (s.at(j) == '-' || s.at(j) == '*' || s.at(j) == '+') && spaceAfter(j)) {
            p.listMarker = true;
            i = j + 1;
            continue;
        }
        int d = j;
        while (d < end && d - j < 9 && s.at(d).isDigit())
            ++d;
        if (d > j && d < end && (s.at(d) == '.' || s.at(d) == ')') && spaceAfter(d)) {
            p.listMarker = true;
            i = d + 1;
            continue;
        }
        i = j;
        break;
    }
    p.contentStart = i;
    return p;
}

// The length of the tag or autolink at i: "<", a letter, "/", "!" or "?", and
// up to the first ">" with no "<" or line break before it; 0 when there is none.
// It stops at the next "<", so a paragraph of thousands of them is scanned once.
int tagLength(const QString &text, int i)
{
    const int n = int(text.size());
    if (i + 1 >= n)
        return 0;
    const QChar first = text.at(i + 1);
    if (!(first.unicode() < 0x80 && (first.isLetter() || first == '/' || first == '!' || first == '?')))
        return 0;
    for (int j = i + 2; j < n; ++j) {
        const QChar c = text.at(j);
        if (c == '>')
            return j + 1 - i;
        if (c == '<' || c == '\n')
            return 0;
    }
    return 0;
}

bool isAsciiPunct(QChar c)
{
    return c.unicode() < 0x80 && c.isPrint() && !c.isLetterOrNumber() && c != ' ';
}

// A run of text made of pieces of source lines, with the source position of each character.
struct Chunk {
    QString text;
    std::vector<int> sourcePos;
    bool table = false;
    int lines = 0;

    void addLine(const QString &src, int begin, int end)
    {
        if (lines++ > 0) {
            text += '\n';
            sourcePos.push_back(begin - 1);
        }
        text += QStringView(src).mid(begin, end - begin);
        for (int i = begin; i < end; ++i)
            sourcePos.push_back(i);
    }
};

struct Replacement {
    int begin;
    int end;
};

class Scanner {
public:
    Scanner(const QString &src, const LatexSyntax &latex, std::vector<MarkdownElement> *formulas)
        : m_src(src), m_latex(latex), m_formulas(formulas)
    {
    }

    QString run()
    {
        static const QRegularExpression fenceRe(QStringLiteral(R"(^(`{3,}|~{3,}))"));
        static const QRegularExpression breakRe(QStringLiteral(R"(^ {0,3}(?:([-*_])(?:[ \t]*\1){2,}|=+)[ \t]*$)"));
        static const QRegularExpression headingRe(QStringLiteral(R"(^#{1,6}(?:[ \t]|$))"));

        QChar fenceChar;
        int fenceLen = 0;
        bool prevBlank = true;
        bool inIndentedCode = false;
        bool inList = false;
        int prevQuoteDepth = 0;
        Chunk chunk;
        int begin = 0;
        while (begin <= m_src.size()) {
            int end = m_src.indexOf('\n', begin);
            if (end < 0)
                end = m_src.size();
            const LinePrefix prefix = stripPrefix(m_src, begin, end);
            const QString rest = m_src.mid(prefix.contentStart, end - prefix.contentStart);
            const bool blank = rest.trimmed().isEmpty();

            if (fenceLen > 0) {
                const QString t = rest.trimmed();
                if (t.size() >= fenceLen && t.count(fenceChar) == t.size())
                    fenceLen = 0;
            } else if (blank) {
                flush(chunk);
                prevBlank = true;
            } else if (prefix.indent >= 4 && prefix.quoteDepth == 0 && !inList && (prevBlank || inIndentedCode)) {
                inIndentedCode = true;
            } else {
                inIndentedCode = false;
                if (prefix.listMarker)
                    inList = true;
                else if (prevBlank && prefix.indent == 0 && prefix.quoteDepth == 0)
                    inList = false;
                if (const auto fence = fenceRe.match(rest); fence.hasMatch()
                    && !(fence.captured(1).at(0) == '`' && rest.mid(fence.capturedLength()).contains('`'))) {
                    flush(chunk);
                    fenceChar = fence.captured(1).at(0);
                    fenceLen = fence.capturedLength(1);
                } else if (breakRe.match(m_src.mid(begin, end - begin)).hasMatch()) {
                    flush(chunk);
                } else if (headingRe.match(rest).hasMatch()) {
                    flush(chunk);
                    chunk.addLine(m_src, prefix.contentStart, end);
                    flush(chunk);
                } else {
                    if (prefix.listMarker || (prefix.quoteDepth > 0 && prefix.quoteDepth != prevQuoteDepth))
                        flush(chunk);
                    chunk.addLine(m_src, prefix.contentStart, end);
                    if (chunk.lines == 2 && isTableStart(chunk))
                        chunk.table = true;
                }
                prevQuoteDepth = prefix.quoteDepth;
                prevBlank = false;
            }
            begin = end + 1;
        }
        flush(chunk);
        return rebuild();
    }

private:
    static bool isTableStart(const Chunk &chunk)
    {
        static const QRegularExpression delimRow(
            QStringLiteral(R"(^\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$)"));
        const int nl = chunk.text.indexOf('\n');
        return chunk.text.left(nl).contains('|') && delimRow.match(chunk.text.mid(nl + 1)).hasMatch();
    }

    void flush(Chunk &chunk)
    {
        if (chunk.lines > 0) {
            if (chunk.table)
                scanTable(chunk);
            else
                scan(chunk, 0, chunk.text.size());
        }
        chunk = Chunk();
    }

    // Each cell of a table is inline text of its own.
    void scanTable(const Chunk &chunk)
    {
        int cellStart = 0;
        for (int i = 0; i <= chunk.text.size(); ++i) {
            const bool endOfLine = i == chunk.text.size() || chunk.text.at(i) == '\n';
            const bool pipe = !endOfLine && chunk.text.at(i) == '|' && (i == 0 || chunk.text.at(i - 1) != '\\');
            if (endOfLine || pipe) {
                scan(chunk, cellStart, i);
                cellStart = i + 1;
            }
        }
    }

    // Left to right, as the inline parser goes: at each position the formula
    // syntax first, then the built-in syntaxes that take characters whole
    // (code spans, escapes, tags and autolinks, link destinations).
    void scan(const Chunk &chunk, int from, int to)
    {
        const QString text = chunk.text.mid(from, to - from);
        const int n = text.size();
        LatexSyntax::Finder formulas(m_latex, text);
        int i = 0;
        while (i < n) {
            int length = 0;
            if (auto element = formulas.tryMatch(i, &length)) {
                m_formulas->push_back(*element);
                m_replacements.push_back({chunk.sourcePos[from + i], chunk.sourcePos[from + i + length - 1] + 1});
                i += length;
                continue;
            }
            const QChar c = text.at(i);
            if (c == '`') {
                int run = 1;
                while (i + run < n && text.at(i + run) == '`')
                    ++run;
                int j = i + run;
                int close = -1;
                while (j < n) {
                    if (text.at(j) != '`') {
                        ++j;
                        continue;
                    }
                    int k = 1;
                    while (j + k < n && text.at(j + k) == '`')
                        ++k;
                    if (k == run) {
                        close = j + k;
                        break;
                    }
                    j += k;
                }
                i = close > 0 ? close : i + run;
                continue;
            }
            if (c == '\\' && i + 1 < n && isAsciiPunct(text.at(i + 1))) {
                i += 2;
                continue;
            }
            if (c == '<') {
                i += std::max(tagLength(text, i), 1);
                continue;
            }
            if (c == ']' && i + 1 < n && text.at(i + 1) == '(') {
                int depth = 0;
                int j = i + 1;
                for (; j < n; ++j) {
                    if (text.at(j) == '\\') {
                        ++j;
                        continue;
                    }
                    if (text.at(j) == '(')
                        ++depth;
                    else if (text.at(j) == ')' && --depth == 0)
                        break;
                }
                i = j + 1;
                continue;
            }
            ++i;
        }
    }

    QString rebuild() const
    {
        QString out;
        out.reserve(m_src.size());
        int pos = 0;
        for (std::size_t k = 0; k < m_replacements.size(); ++k) {
            const Replacement &r = m_replacements[k];
            out += QStringView(m_src).mid(pos, r.begin - pos);
            out += QChar(MarkdownParser::markerOpen);
            out += QString::number(k);
            out += QChar(MarkdownParser::markerClose);
            pos = r.end;
        }
        out += QStringView(m_src).mid(pos);
        return out;
    }

    const QString &m_src;
    const LatexSyntax &m_latex;
    std::vector<MarkdownElement> *m_formulas;
    std::vector<Replacement> m_replacements;
};

} // namespace

QString MarkdownParser::protectFormulas(const QString &markdown, const LatexSyntax &latex,
                                        std::vector<MarkdownElement> *formulas)
{
    Scanner scanner(markdown, latex, formulas);
    return scanner.run();
}
