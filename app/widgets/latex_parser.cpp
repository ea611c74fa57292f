#include "widgets/latex_parser.h"
#include "widgets/latex_symbols.h"

#include <QHash>

namespace {

using Kind = TexNode::Kind;
using Cls = TexNode::Cls;

struct ParseFailure {
    QString message;
};

TexNodePtr makeNode(Kind kind)
{
    auto node = std::make_shared<TexNode>();
    node->kind = kind;
    return node;
}

TexNodePtr makeSymbol(const QString &glyph, Cls cls, bool italic, TexNode::Font font)
{
    auto node = makeNode(Kind::Symbol);
    node->text = glyph;
    node->cls = cls;
    node->font = (font == TexNode::Font::Math && !italic) ? TexNode::Font::Roman : font;
    return node;
}

// Recursive descent over the source; every method throws ParseFailure.
class Reader {
public:
    explicit Reader(const QString &src) : m_src(src) {}

    TexNodePtr document()
    {
        auto row = readRow(Stop::End);
        if (m_pos < m_src.size())
            fail(QStringLiteral("unexpected '%1'").arg(m_src.at(m_pos)));
        return row;
    }

private:
    enum class Stop { End, Brace, Right, Bracket, Cell };

    [[noreturn]] void fail(const QString &message) { throw ParseFailure{message}; }

    void skipSpaces()
    {
        while (m_pos < m_src.size() && m_src.at(m_pos).isSpace())
            ++m_pos;
    }

    bool atEnd() const { return m_pos >= m_src.size(); }

    // A command name after the backslash: letters, or one other character.
    QString readCommandName()
    {
        if (atEnd())
            fail(QStringLiteral("lone backslash"));
        const int start = m_pos;
        if (m_src.at(m_pos).isLetter() && m_src.at(m_pos).unicode() < 0x80) {
            while (m_pos < m_src.size() && m_src.at(m_pos).isLetter() && m_src.at(m_pos).unicode() < 0x80)
                ++m_pos;
        } else {
            ++m_pos;
        }
        return m_src.mid(start, m_pos - start);
    }

    bool peekCommand(const QString &name) const
    {
        if (m_pos >= m_src.size() || m_src.at(m_pos) != '\\')
            return false;
        if (!m_src.mid(m_pos + 1).startsWith(name))
            return false;
        const int after = m_pos + 1 + name.size();
        return after >= m_src.size() || !m_src.at(after).isLetter();
    }

    // Every nesting passes through readRow() or readAtom(); a deep formula is a parse
    // error long before the stack could run out, here or in the typesetter.
    static constexpr int kMaxDepth = 200;
    struct Depth {
        explicit Depth(Reader &r) : reader(r)
        {
            if (++reader.m_depth > kMaxDepth)
                reader.fail(QStringLiteral("nested too deeply"));
        }
        ~Depth() { --reader.m_depth; }
        Reader &reader;
    };

    TexNodePtr readRow(Stop stop, TexNode::Font font = TexNode::Font::Math)
    {
        const Depth depth(*this);
        auto row = makeNode(Kind::Row);
        for (;;) {
            skipSpaces();
            if (atEnd()) {
                if (stop == Stop::End || stop == Stop::Cell)
                    return row;
                fail(stop == Stop::Right ? QStringLiteral("\\left without \\right") : QStringLiteral("missing '}'"));
            }
            const QChar c = m_src.at(m_pos);
            if (c == '}') {
                if (stop == Stop::Brace)
                    return row;
                fail(QStringLiteral("unexpected '}'"));
            }
            if (c == ']' && stop == Stop::Bracket)
                return row;
            if (c == '&' || (c == '\\' && m_pos + 1 < m_src.size() && m_src.at(m_pos + 1) == '\\')) {
                if (stop == Stop::Cell)
                    return row;
                if (c == '&')
                    fail(QStringLiteral("'&' outside a matrix"));
                m_pos += 2; // a line break outside a matrix: ignored
                continue;
            }
            if (stop == Stop::Right && peekCommand(QStringLiteral("right")))
                return row;
            if (stop == Stop::Cell && peekCommand(QStringLiteral("end")))
                return row;
            if (c == '^' || c == '_') {
                ++m_pos;
                attachScript(row, c == '^', font);
                continue;
            }
            if (c == '\'') {
                ++m_pos;
                auto prime = makeSymbol(QStringLiteral("\u2032"), Cls::Ord, false, font);
                attachPrime(row, prime);
                continue;
            }
            if (auto atom = readAtom(font))
                row->children.push_back(atom);
        }
    }

    void attachPrime(const TexNodePtr &row, const TexNodePtr &prime)
    {
        auto scripts = scriptsOfLast(row);
        if (!scripts->children[1]) {
            scripts->children[1] = makeNode(Kind::Row);
        }
        scripts->children[1]->children.push_back(prime);
    }

    TexNodePtr scriptsOfLast(const TexNodePtr &row)
    {
        if (row->children.empty() || row->children.back()->kind != Kind::Scripts) {
            auto scripts = makeNode(Kind::Scripts);
            scripts->children = {row->children.empty() ? makeNode(Kind::Row) : row->children.back(), nullptr, nullptr};
            if (!row->children.empty())
                row->children.back() = scripts;
            else
                row->children.push_back(scripts);
            return scripts;
        }
        return row->children.back();
    }

    void attachScript(const TexNodePtr &row, bool sup, TexNode::Font font)
    {
        auto script = readArgument(font);
        auto scripts = scriptsOfLast(row);
        auto &slot = scripts->children[sup ? 1 : 2];
        if (slot)
            fail(sup ? QStringLiteral("double superscript") : QStringLiteral("double subscript"));
        slot = script;
    }

    // One argument: a group in braces, a command, or a single character.
    TexNodePtr readArgument(TexNode::Font font)
    {
        skipSpaces();
        if (atEnd())
            fail(QStringLiteral("missing argument"));
        const QChar c = m_src.at(m_pos);
        if (c == '}' || c == '^' || c == '_' || c == '&')
            fail(QStringLiteral("missing argument"));
        auto atom = readAtom(font);
        if (!atom)
            fail(QStringLiteral("missing argument"));
        return atom;
    }

    TexNodePtr readGroup(TexNode::Font font)
    {
        skipSpaces();
        if (atEnd() || m_src.at(m_pos) != '{')
            return readArgument(font);
        ++m_pos;
        auto row = readRow(Stop::Brace, font);
        ++m_pos; // '}'
        return row;
    }

    // The raw text of a braced argument (for \text and environment names).
    QString readRawGroup()
    {
        skipSpaces();
        if (atEnd() || m_src.at(m_pos) != '{')
            fail(QStringLiteral("missing '{'"));
        int depth = 0;
        const int start = ++m_pos;
        while (m_pos < m_src.size()) {
            const QChar c = m_src.at(m_pos);
            if (c == '\\' && m_pos + 1 < m_src.size()) {
                m_pos += 2;
                continue;
            }
            if (c == '{')
                ++depth;
            else if (c == '}' && depth-- == 0)
                return m_src.mid(start, m_pos++ - start);
            ++m_pos;
        }
        fail(QStringLiteral("missing '}'"));
    }

    // \text{...}: plain words; the escapes of text mode and nested $...$ are kept simple.
    TexNodePtr readText(TexNode::Font font)
    {
        QString raw = readRawGroup();
        QString out;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 1 < raw.size()) {
                const QChar n = raw.at(i + 1);
                if (QStringLiteral("{}$%&#_ \\").contains(n)) {
                    out += (n == '\\') ? QChar(' ') : n;
                    ++i;
                    continue;
                }
                fail(QStringLiteral("unsupported command in \\text"));
            }
            if (raw.at(i) != '{' && raw.at(i) != '}')
                out += raw.at(i);
        }
        auto node = makeNode(Kind::Text);
        node->text = out;
        node->font = font;
        return node;
    }

    QString readDelimiter()
    {
        skipSpaces();
        if (atEnd())
            fail(QStringLiteral("missing delimiter"));
        QString token;
        if (m_src.at(m_pos) == '\\') {
            ++m_pos;
            token = "\\" + readCommandName();
        } else {
            token = m_src.at(m_pos++);
        }
        const auto glyph = TexSymbols::delimiter(token);
        if (!glyph)
            fail(QStringLiteral("bad delimiter %1").arg(token));
        return *glyph;
    }

    TexNodePtr readMatrix(const QString &env)
    {
        static const QHash<QString, std::pair<QString, QString>> fences = {
            {"matrix", {"", ""}}, {"smallmatrix", {"", ""}}, {"pmatrix", {"(", ")"}},
            {"bmatrix", {"[", "]"}}, {"Bmatrix", {"{", "}"}}, {"vmatrix", {"|", "|"}},
            {"Vmatrix", {u"‖"_qs, u"‖"_qs}}, {"cases", {"{", ""}}, {"array", {"", ""}},
            {"aligned", {"", ""}}, {"gathered", {"", ""}}};
        const auto fence = fences.constFind(env);
        if (fence == fences.constEnd())
            fail(QStringLiteral("unknown environment %1").arg(env));
        if (env == "array")
            readRawGroup(); // the column layout: every column is centred here
        auto matrix = makeNode(Kind::Matrix);
        matrix->text = env;
        std::vector<TexNodePtr> cells;
        for (;;) {
            cells.push_back(readRow(Stop::Cell));
            if (atEnd())
                fail(QStringLiteral("missing \\end{%1}").arg(env));
            if (m_src.at(m_pos) == '&') {
                ++m_pos;
                continue;
            }
            if (m_src.at(m_pos) == '\\' && m_src.at(m_pos + 1) == '\\') {
                m_pos += 2;
                matrix->rows.push_back(std::move(cells));
                cells.clear();
                continue;
            }
            // \end
            m_pos += 4;
            if (readRawGroup() != env)
                fail(QStringLiteral("mismatched \\end"));
            break;
        }
        const bool trailingEmpty = cells.size() == 1 && cells.front()->children.empty();
        if (!trailingEmpty || matrix->rows.empty())
            matrix->rows.push_back(std::move(cells));
        if (fence->first.isEmpty() && fence->second.isEmpty())
            return matrix;
        auto fenced = makeNode(Kind::LeftRight);
        fenced->text = fence->first;
        fenced->text2 = fence->second;
        auto body = makeNode(Kind::Row);
        body->children.push_back(matrix);
        fenced->children.push_back(body);
        return fenced;
    }

    TexNodePtr readCommand(TexNode::Font font)
    {
        const QString name = readCommandName();
        if (const auto sp = TexSymbols::space(name)) {
            auto node = makeNode(Kind::Space);
            node->space = *sp;
            return node;
        }
        if (const auto sym = TexSymbols::command(name))
            return makeSymbol(sym->glyph, sym->cls, sym->italic, font);
        if (const auto op = TexSymbols::bigOperator(name)) {
            auto node = makeNode(Kind::BigOp);
            node->text = op->first;
            node->limits = op->second;
            node->cls = Cls::Op;
            readLimitsSwitch(node);
            return node;
        }
        if (const auto fn = TexSymbols::function(name)) {
            auto node = makeNode(Kind::Function);
            node->text = fn->first;
            node->limits = fn->second;
            node->cls = Cls::Op;
            readLimitsSwitch(node);
            return node;
        }
        if (const auto acc = TexSymbols::accent(name)) {
            auto node = makeNode(Kind::Accent);
            node->text = *acc;
            node->children.push_back(readGroup(font));
            return node;
        }
        if (name == "frac" || name == "dfrac" || name == "tfrac" || name == "binom" || name == "dbinom"
            || name == "tbinom") {
            auto node = makeNode(Kind::Frac);
            node->children.push_back(readGroup(font));
            node->children.push_back(readGroup(font));
            if (name.endsWith("binom")) {
                node->hasBar = false;
                auto fenced = makeNode(Kind::LeftRight);
                fenced->text = "(";
                fenced->text2 = ")";
                auto body = makeNode(Kind::Row);
                body->children.push_back(node);
                fenced->children.push_back(body);
                return fenced;
            }
            return node;
        }
        if (name == "sqrt") {
            auto node = makeNode(Kind::Sqrt);
            TexNodePtr index;
            skipSpaces();
            if (!atEnd() && m_src.at(m_pos) == '[') {
                ++m_pos;
                index = readRow(Stop::Bracket, font);
                ++m_pos;
            }
            node->children.push_back(readGroup(font));
            node->children.push_back(index);
            return node;
        }
        if (name == "left") {
            auto node = makeNode(Kind::LeftRight);
            node->text = readDelimiter();
            node->children.push_back(readRow(Stop::Right, font));
            m_pos += 6; // \right
            node->text2 = readDelimiter();
            return node;
        }
        if (name == "right")
            fail(QStringLiteral("\\right without \\left"));
        static const QHash<QString, int> bigSizes = {
            {"big", 1}, {"Big", 2}, {"bigg", 3}, {"Bigg", 4}, {"bigl", 1}, {"Bigl", 2}, {"biggl", 3},
            {"Biggl", 4}, {"bigr", 1}, {"Bigr", 2}, {"biggr", 3}, {"Biggr", 4}};
        if (const auto size = bigSizes.constFind(name); size != bigSizes.constEnd()) {
            auto node = makeNode(Kind::LeftRight);
            node->delimSize = *size;
            node->text = readDelimiter();
            node->cls = name.endsWith('r') ? Cls::Close : Cls::Open;
            return node;
        }
        static const QHash<QString, TexNode::Font> textFonts = {
            {"text", TexNode::Font::Roman}, {"textrm", TexNode::Font::Roman}, {"mbox", TexNode::Font::Roman},
            {"textbf", TexNode::Font::Bold}, {"textit", TexNode::Font::Italic}, {"textnormal", TexNode::Font::Roman}};
        if (const auto tf = textFonts.constFind(name); tf != textFonts.constEnd())
            return readText(*tf);
        if (name == "operatorname") {
            auto node = makeNode(Kind::Function);
            node->text = readRawGroup();
            node->cls = Cls::Op;
            return node;
        }
        static const QHash<QString, TexNode::Font> mathFonts = {
            {"mathrm", TexNode::Font::Roman}, {"mathbf", TexNode::Font::Bold}, {"boldsymbol", TexNode::Font::Bold},
            {"mathit", TexNode::Font::Italic}, {"mathbb", TexNode::Font::BlackboardBold},
            {"mathcal", TexNode::Font::Calligraphic}, {"mathsf", TexNode::Font::Roman},
            {"mathtt", TexNode::Font::Roman}};
        if (const auto mf = mathFonts.constFind(name); mf != mathFonts.constEnd())
            return readGroup(*mf);
        static const QHash<QString, int> styles = {
            {"displaystyle", 0}, {"textstyle", 1}, {"scriptstyle", 2}, {"scriptscriptstyle", 3}};
        if (const auto st = styles.constFind(name); st != styles.constEnd()) {
            auto node = makeNode(Kind::Style);
            node->styleLevel = *st;
            return node;
        }
        if (name == "begin")
            return readMatrix(readRawGroup());
        if (name == "end")
            fail(QStringLiteral("\\end without \\begin"));
        if (name == "not") {
            auto next = readArgument(font);
            if (next->kind == Kind::Symbol) {
                next->text += QChar(0x0338);
                return next;
            }
            fail(QStringLiteral("\\not needs a symbol"));
        }
        fail(QStringLiteral("unknown command \\%1").arg(name));
    }

    void readLimitsSwitch(const TexNodePtr &node)
    {
        skipSpaces();
        if (peekCommand(QStringLiteral("limits"))) {
            m_pos += 7;
            node->limits = true;
        } else if (peekCommand(QStringLiteral("nolimits"))) {
            m_pos += 9;
            node->limits = false;
        }
    }

    TexNodePtr readAtom(TexNode::Font font)
    {
        const Depth depth(*this);
        const QChar c = m_src.at(m_pos);
        if (c == '{') {
            ++m_pos;
            auto row = readRow(Stop::Brace, font);
            ++m_pos;
            return row;
        }
        if (c == '\\') {
            ++m_pos;
            return readCommand(font);
        }
        if (c == '~') {
            ++m_pos;
            auto node = makeNode(Kind::Space);
            node->space = 0.33;
            return node;
        }
        if (c == '#' || c == '%' || c == '$')
            fail(QStringLiteral("unexpected '%1'").arg(c));
        ++m_pos;
        const auto sym = TexSymbols::character(c);
        return makeSymbol(sym.glyph, sym.cls, sym.italic, font);
    }

    const QString &m_src;
    int m_pos = 0;
    int m_depth = 0;
};

} // namespace

TexNodePtr TexParser::parse(const QString &source, QString *error)
{
    try {
        Reader reader(source);
        return reader.document();
    } catch (const ParseFailure &failure) {
        if (error)
            *error = failure.message;
        return nullptr;
    }
}
