// The formula scan that runs before md4c: which formulas it takes out of the
// source and where, on ordinary and tricky input; and the cursor it finds them
// with, against the regular expression it stands for.
#include "widgets/latexs.h"
#include "widgets/markdown_parser.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// The protected source with each marker written as {n}, then each formula's
// source and kind (i inline, d display).
QString scanned(const QString &markdown)
{
    std::vector<MarkdownElement> formulas;
    QString out = MarkdownParser::protectFormulas(markdown, LatexSyntax(), &formulas);
    out.replace(QChar(MarkdownParser::markerOpen), QLatin1Char('{'));
    out.replace(QChar(MarkdownParser::markerClose), QLatin1Char('}'));
    for (const MarkdownElement &f : formulas)
        out += QStringLiteral(" |") + f.textContent + (f.attributes.value("isInline") == "true" ? "|i" : "|d");
    return out;
}

// Up to maxPieces pieces, each drawn at random.
QString randomText(QRandomGenerator &random, const QStringList &pieces, int maxPieces)
{
    QString text;
    const int count = 1 + int(random.bounded(maxPieces));
    for (int k = 0; k < count; ++k)
        text += pieces.at(int(random.bounded(pieces.size())));
    return text;
}

struct ScanCase {
    const char *markdown;
    const char *expected;
};

} // namespace

TEST(FormulaScan, OrdinaryAndTrickyCases)
{
    const ScanCase cases[] = {
        {"the value $x$ here and $$y$$ there", "the value {0} here and {1} there |$x$|i |$$y$$|d"},
        {"\\(a\\) and \\[b\\] and \\(c", "{0} and {1} and \\(c |\\(a\\)|i |\\[b\\]|d"},
        {"costs $5 only", "costs $5 only"},
        {"from $5 to $10 and $20", "from {0}10 and $20 |$5 to $|i"},
        {"$$\nx\n$$", "{0} |$$\nx\n$$|d"},
        {"$$a\n\nb$$", "$$a\n\nb$$"},
        {"$a\nb$", "$a\nb$"},
        {"\\[\\[\\[a\\]", "{0} |\\[\\[\\[a\\]|d"},
        {"\\(\\(\\(a\\)", "{0} |\\(\\(\\(a\\)|i"},
        {"\\(\\(a\nb\\)", "\\(\\(a\nb\\)"},
        {"$$$x$$", "{0} |$$$x$$|d"},
        {"$$$", "$$$"},
        {"$$$$", "$$$$"},
        {"$$$$$", "{0} |$$$$$|d"},
        {"$$$$$$$$$$", "{0}{1} |$$$$$|d |$$$$$|d"},
        {"$$x$y$z", "{0}y$z |$$x$|i"},
        {"<b $x$>$y$", "<b $x$>{0} |$y$|i"},
        {"<a <b>$x$", "<a <b>{0} |$x$|i"},
        {"<a $x$\n>", "<a {0}\n> |$x$|i"},
        {"<1 $x$>", "<1 {0}> |$x$|i"},
        {"$ $ $", "{0} $ |$ $|i"},
        {"$a\\$b$", "{0}b$ |$a\\$|i"},
        {"\\$a$ b", "\\$a$ b"},
        {"\\\\[x\\]", "\\\\[x\\]"},
        {"\\\\(x\\)", "\\\\(x\\)"},
        {"\\\\$x$", "\\\\{0} |$x$|i"},
        {"`$x$` $y$", "`$x$` {0} |$y$|i"},
        {"``$x$` $y$", "``{0}` {1} |$x$|i |$y$|i"},
        {"`a``$x$`` $y$", "`a``$x$`` {0} |$y$|i"},
        {"<span>$x$</span>", "<span>{0}</span> |$x$|i"},
        {"<$x$>", "<{0}> |$x$|i"},
        {"[a]($x$) $y$", "[a]($x$) {0} |$y$|i"},
        {"[$x$](u) ![$y$](v)", "[{0}](u) ![{1}](v) |$x$|i |$y$|i"},
        {"[a](b(c)$x$) $y$", "[a](b(c)$x$) {0} |$y$|i"},
        {"[a](b(c $z$", "[a](b(c $z$"},
        {"$\\(x\\)$", "{0} |$\\(x\\)$|i"},
        {"\\($x$\\)", "{0} |\\($x$\\)|i"},
        {"\\[$x$\\]", "{0} |\\[$x$\\]|d"},
        {"$$\\[x\\]$$", "{0} |$$\\[x\\]$$|d"},
        {"\\[a$$b\\]$$", "{0}$$ |\\[a$$b\\]|d"},
        {"\\[\\]\\]", "{0} |\\[\\]\\]|d"},
        {"\\(\\)\\)", "{0} |\\(\\)\\)|i"},
        {"\\(\\)", "\\(\\)"},
        {"\\[\\]", "\\[\\]"},
        {"$$ $$", "{0} |$$ $$|d"},
        {"x \\] y \\) z $", "x \\] y \\) z $"},
        {"# Title $a$\ntext $b", "# Title {0}\ntext $b |$a$|i"},
        {"> $$\n> a\n> $$", "> {0} |$$\na\n$$|d"},
        {"> $a\n$b$", "> $a\n{0} |$b$|i"},
        {"- $a\n- b$ $c$", "- $a\n- b{0}c$ |$ $|i"},
        {"1. $a$\n2) \\(b\\)", "1. {0}\n2) {1} |$a$|i |\\(b\\)|i"},
        {"| $a$ | $b|c$ |\n|---|---|\n| \\(d\\) | e |", "| {0} | $b|c$ |\n|---|---|\n| {1} | e | |$a$|i |\\(d\\)|i"},
        {"```\n$x$\n```\n$y$", "```\n$x$\n```\n{0} |$y$|i"},
        {"~~~\n$x$\n~~~~\n$y$", "~~~\n$x$\n~~~~\n{0} |$y$|i"},
        {"    $x$\n\n$y$", "    $x$\n\n{0} |$y$|i"},
        {"para\n    $x$", "para\n    {0} |$x$|i"},
        {"***\n$a$", "***\n{0} |$a$|i"},
        {"$a\n---\nb$", "$a\n---\nb$"},
        {"$😀$ and \\(é\\)", "{0} and {1} |$😀$|i |\\(é\\)|i"},
        {"$a\rb$", "{0} |$a\rb$|i"},
        {"tab\t$x$\t", "tab\t{0}\t |$x$|i"},
        {"\\[x\n\\]", "{0} |\\[x\n\\]|d"},
        {"\\(x\n\\)", "\\(x\n\\)"},
        {"$$a$$$b$", "{0}{1} |$$a$$|d |$b$|i"},
        {"\\\\\\(x\\)", "\\\\{0} |\\(x\\)|i"},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.markdown);
        EXPECT_EQ(scanned(QString::fromUtf8(c.markdown)).toStdString(), c.expected);
    }
}

// At every position of texts made of delimiters, line breaks and letters, the
// cursor finds what the pattern finds there, and takes as much.
TEST(FormulaScan, FinderAgreesWithThePattern)
{
    const QStringList pieces = {"$", "$", "\\", "\\", "[", "]", "(", ")", "a", " ", "\n", "\r", "`",
                                QString::fromUtf8("\xF0\x9F\x98\x80")};
    const LatexSyntax syntax;
    QRandomGenerator random(25);
    for (int round = 0; round < 4000; ++round) {
        const QString text = randomText(random, pieces, 24);
        LatexSyntax::Finder finder(syntax, text);
        for (int pos = 0; pos < text.size(); ++pos) {
            int expectedLength = -1, length = -1;
            const auto expected = syntax.tryMatch(text, pos, &expectedLength);
            const auto found = finder.tryMatch(pos, &length);
            SCOPED_TRACE(text.toStdString() + " at " + std::to_string(pos));
            ASSERT_EQ(found.has_value(), expected.has_value());
            if (found) {
                EXPECT_EQ(length, expectedLength);
                EXPECT_EQ(found->textContent, expected->textContent);
                EXPECT_EQ(found->attributes, expected->attributes);
            }
        }
    }
}

// Whole scans of Markdown-like texts (blocks, code, links, tags, tables) take
// the same formulas as a scan that matches the pattern at each position: the
// default pattern with an empty group is another pattern, matched that way.
TEST(FormulaScan, WholeScanAgreesWithThePattern)
{
    const QStringList pieces = {"$", "$", "$$", "\\[", "\\]", "\\(", "\\)", "\\", "a", " ", "\n", "\n\n",
                                "`", "``", "> ", "- ", "| ", "|---|\n", "<b>", "](", ")", "```\n", "    "};
    const LatexSyntax fast;
    const LatexSyntax reference(LatexSyntax::defaultPattern() + QStringLiteral("(?:)"));
    QRandomGenerator random(2025);
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(random, pieces, 40);
        std::vector<MarkdownElement> fastFormulas, referenceFormulas;
        const QString fastText = MarkdownParser::protectFormulas(text, fast, &fastFormulas);
        const QString referenceText = MarkdownParser::protectFormulas(text, reference, &referenceFormulas);
        SCOPED_TRACE(text.toStdString());
        ASSERT_EQ(fastText.toStdString(), referenceText.toStdString());
        ASSERT_EQ(fastFormulas.size(), referenceFormulas.size());
        for (std::size_t k = 0; k < fastFormulas.size(); ++k)
            EXPECT_EQ(fastFormulas[k].attributes, referenceFormulas[k].attributes);
    }
}

// Each "<" is looked at up to the next one: a paragraph of 320 KB of tag openers
// that never close is one pass (it took seconds when each looked to the end).
TEST(FormulaScan, ThousandsOfTagOpenersInOneParagraph)
{
    QString text;
    while (text.size() < 320 * 1024)
        text += QStringLiteral("<a ");
    QElapsedTimer clock;
    clock.start();
    const QString out = scanned(text + QStringLiteral("$x$"));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(out.endsWith(QStringLiteral("<a {0} |$x$|i")));
}

// Another pattern is still honoured, through the regular expression.
TEST(FormulaScan, CustomPatternIsMatched)
{
    const LatexSyntax dollarsOnly(QStringLiteral(R"((\$.+?\$))"));
    std::vector<MarkdownElement> formulas;
    MarkdownParser::protectFormulas(QStringLiteral("$a$ \\(b\\) $$c$$"), dollarsOnly, &formulas);
    ASSERT_EQ(formulas.size(), 2u);
    EXPECT_EQ(formulas[0].textContent, "$a$");
    EXPECT_EQ(formulas[1].textContent, "$$c$");
}
