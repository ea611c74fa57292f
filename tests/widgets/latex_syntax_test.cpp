#include "widgets/latexs.h"
#include "widgets/markdown_parser.h"

#include <gtest/gtest.h>

namespace {

struct Formula {
    QString content;
    bool isInline;
    bool operator==(const Formula &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Formula &f)
{
    return os << (f.isInline ? "inline[" : "display[") << f.content.toStdString() << "]";
}

// The formulas that reach the document, in order, as the inline runs hold them.
std::vector<Formula> formulasOf(const QString &markdown)
{
    const MarkdownDocument doc = MarkdownParser::parse(markdown);
    std::vector<Formula> out;
    std::function<void(const MarkdownInlines &)> inlines = [&](const MarkdownInlines &runs) {
        for (const auto &run : runs) {
            if (run.kind == MarkdownInline::Kind::Latex) {
                const auto &e = doc.formulas[std::size_t(run.latex)];
                out.push_back({e.attributes.value("content"), e.attributes.value("isInline") == "true"});
            }
        }
    };
    std::function<void(const std::vector<MarkdownBlock> &)> blocks = [&](const std::vector<MarkdownBlock> &list) {
        for (const auto &b : list) {
            inlines(b.inlines);
            for (const auto &row : b.rows)
                for (const auto &cell : row)
                    inlines(cell);
            blocks(b.children);
        }
    };
    blocks(doc.blocks);
    return out;
}

QString plainTextOf(const QString &markdown)
{
    const MarkdownDocument doc = MarkdownParser::parse(markdown);
    QString out;
    for (const auto &b : doc.blocks)
        for (const auto &run : b.inlines)
            out += run.kind == MarkdownInline::Kind::SoftBreak ? QStringLiteral(" ") : run.text;
    return out;
}

struct SyntaxCase {
    const char *name;
    const char *markdown;
    std::vector<Formula> expected;
};

} // namespace

TEST(LatexSyntax, Cases)
{
    const SyntaxCase cases[] = {
        {"inline dollars in a sentence", "the value $x$ here", {{"x", true}}},
        {"display dollars alone", "$$a+b$$", {{"a+b", false}}},
        {"display over lines of one paragraph", "$$\n\\frac{1}{2}\n$$", {{"\n\\frac{1}{2}\n", false}}},
        {"a single dollar stays text", "costs $5 only", {}},
        {"two prices make a formula", "from $5 to $10", {{"5 to ", true}}},
        {"bracket parentheses are inline", "so \\(a^2\\) holds", {{"a^2", true}}},
        {"bracket squares are display", "\\[\\sum_i i\\]", {{"\\sum_i i", false}}},
        {"squares over lines", "\\[\na\n\\]", {{"\na\n", false}}},
        {"single dollars do not cross lines", "a $b\nc$ d", {}},
        {"parentheses do not cross lines", "\\(a\nb\\)", {}},
        {"not across a blank line", "$$a\n\nb$$", {}},
        {"before emphasis", "*$a*b$*", {{"a*b", true}}},
        {"before escapes", "$\\{x\\}$ and $a\\_b$", {{"\\{x\\}", true}, {"a\\_b", true}}},
        {"escaped dollar is a dollar", "\\$x$ y", {}},
        {"before links", "[$x$](http://e.com/a)", {{"x", true}}},
        {"never in a link address", "[a](http://e.com/$y$z$)", {}},
        {"never in inline code", "`$x$` and $y$", {{"y", true}}},
        {"formula takes a backtick first", "$`a`$", {{"`a`", true}}},
        {"never in fenced code", "```\n$x$\n```\n\n$y$", {{"y", true}}},
        {"never in tilde fences", "~~~tex\n$$x$$\n~~~", {}},
        {"never in indented code", "para\n\n    $x$\n", {}},
        {"in headings", "## Area $\\pi r^2$", {{"\\pi r^2", true}}},
        {"in list items", "- one $a$\n- two $b$", {{"a", true}, {"b", true}}},
        {"in quotes, prefixes dropped", "> $$\n> a\n> $$", {{"\na\n", false}}},
        {"in table cells", "| $a$ | b |\n|---|---|\n| $c$ | $d|e$ |", {{"a", true}, {"c", true}}},
        {"shortest run", "$a$ and $b$", {{"a", true}, {"b", true}}},
        {"display first", "$$a$$ $b$", {{"a", false}, {"b", true}}},
        {"three dollars are text", "$$$", {}},
        {"empty pair is text", "$$ and \\(\\)", {}},
    };
    for (const SyntaxCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formulasOf(QString::fromUtf8(c.markdown)), c.expected);
    }
}

TEST(LatexSyntax, ElementCarriesSourceAndAttributes)
{
    const auto element = LatexSyntax::onMatch(QStringLiteral("$$x^2$$"));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->tag, "latex");
    EXPECT_EQ(element->textContent, "$$x^2$$");
    EXPECT_EQ(element->attributes.value("content"), "x^2");
    EXPECT_EQ(element->attributes.value("isInline"), "false");
    const auto inlineElement = LatexSyntax::onMatch(QStringLiteral("\\(y\\)"));
    ASSERT_TRUE(inlineElement);
    EXPECT_EQ(inlineElement->attributes.value("content"), "y");
    EXPECT_EQ(inlineElement->attributes.value("isInline"), "true");
}

TEST(LatexSyntax, TextAroundFormulasIsKept)
{
    EXPECT_EQ(plainTextOf("costs $5 only"), "costs $5 only");
    EXPECT_EQ(plainTextOf("\\$x$ y"), "$x$ y");
    EXPECT_EQ(plainTextOf("a $x$ b"), "a $x$ b");
    // A private-use character of the input never poses as a formula.
    EXPECT_TRUE(formulasOf(QString::fromUtf16(u"a \uE0000\uE001 b")).empty());
}

TEST(LatexSyntax, CodeBlockTextIsUntouched)
{
    const MarkdownDocument doc = MarkdownParser::parse("```bash\necho \"$HOME\" $PATH\n```");
    ASSERT_EQ(doc.blocks.size(), 1u);
    EXPECT_EQ(doc.blocks[0].kind, MarkdownBlock::Kind::Code);
    EXPECT_EQ(doc.blocks[0].language, "bash");
    EXPECT_EQ(doc.blocks[0].code, "echo \"$HOME\" $PATH");
}
