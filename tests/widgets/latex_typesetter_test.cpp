#include "widgets/latex_typesetter.h"
#include "widgets/latexs.h"

#include "engine/theme.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {
QFont baseFont()
{
    QFont f;
    f.setPixelSize(14);
    return f;
}

std::optional<TexBox> set(const QString &tex, QString *error = nullptr)
{
    return TexTypesetter::typeset(tex, baseFont(), error);
}
} // namespace

TEST(TexTypesetter, ReadsTheSubsetHelpTextsUse)
{
    const char *formulas[] = {
        "x^2 + y_i^{n+1}", "\\frac{a+b}{c}", "\\sqrt{2}", "\\sqrt[3]{x}", "\\left( \\frac{1}{2} \\right)",
        "\\left\\{ x \\right.", "\\alpha\\beta\\Gamma\\Omega", "a \\leq b \\neq c \\approx d \\cdot e \\times f",
        "\\sum_{i=0}^{n} i", "\\int_0^\\infty e^{-x}\\,dx", "\\prod_{k=1}^{N} k", "\\lim_{x \\to 0} \\sin x",
        "\\text{if } x > 0", "\\hat{x} + \\bar{y} + \\vec{v} + \\dot{a} + \\tilde{n}",
        "\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}", "\\begin{cases} 1 & x>0 \\\\ 0 & \\text{else} \\end{cases}",
        "\\mathbb{R}^n", "f'(x)", "\\binom{n}{k}", "\\big( x \\big)", "a\\quad b\\,c", "\\overline{AB}",
    };
    for (const char *tex : formulas) {
        QString error;
        const auto box = set(QString::fromUtf8(tex), &error);
        EXPECT_TRUE(box.has_value()) << tex << ": " << error.toStdString();
        if (box) {
            EXPECT_GT(box->width, 0) << tex;
        }
    }
}

TEST(TexTypesetter, RejectsWhatItCannotRead)
{
    const char *formulas[] = {"\\fracc{a}{b}", "\\frac{a}{b", "a}", "\\left( x", "x^1^2", "x_", "a & b",
                              "\\begin{foo} a \\end{foo}", "\\begin{matrix} a \\end{pmatrix}", "\\right)"};
    for (const char *tex : formulas) {
        QString error;
        EXPECT_FALSE(set(QString::fromUtf8(tex), &error).has_value()) << tex;
        EXPECT_FALSE(error.isEmpty()) << tex;
    }
}

TEST(TexTypesetter, DeepNestingIsAnErrorNotAStackOverflow)
{
    const int deep = 100000;
    const QString braces = QString(deep, '{') + "x" + QString(deep, '}');
    const QString fractions = QString("\\frac").repeated(deep) + QString("1").repeated(deep + 1);
    const QString roots = QString("\\sqrt").repeated(deep) + "x";
    for (const QString &tex : {braces, fractions, roots}) {
        QString error;
        EXPECT_FALSE(set(tex, &error).has_value()) << tex.left(20).toStdString();
        EXPECT_EQ(error, "nested too deeply") << tex.left(20).toStdString();
    }
    // Nesting that formulas really use still reads.
    EXPECT_TRUE(set(QString(40, '{') + "x" + QString(40, '}')).has_value());
    EXPECT_TRUE(set(QString("\\frac{1}{").repeated(30) + "x" + QString(30, '}')).has_value());
}

TEST(TexTypesetter, LayoutFollowsTheStructure)
{
    const auto letter = set("a");
    const auto fraction = set("\\frac{a}{b}");
    const auto sum = set("\\sum");
    const auto sumWithLimits = set("\\sum_{i=0}^{n}");
    const auto fenced = set("\\left(\\frac{a}{b}\\right)");
    ASSERT_TRUE(letter && fraction && sum && sumWithLimits && fenced);
    EXPECT_GT(fraction->height(), 1.8 * letter->height());
    // Display style: the limits go above and below, so the width barely grows.
    EXPECT_GT(sumWithLimits->height(), sum->height() + 8);
    EXPECT_LT(sumWithLimits->width, sum->width * 1.6);
    // The parentheses grow with the fraction.
    EXPECT_GE(fenced->height(), fraction->height());
}

TEST(LatexNode, UnparsableFormulaShowsItsSourceInWarningColour)
{
    MarkdownStyle style;
    style.paragraphFont = baseFont();
    const auto element = LatexSyntax::onMatch(QStringLiteral("$\\fracc{1}{2}$"));
    ASSERT_TRUE(element);
    const LatexRendering r = latexGenerator(*element, style)->build();
    EXPECT_FALSE(r.box.has_value());
    EXPECT_EQ(r.fallbackText, "$\\fracc{1}{2}$");
    EXPECT_EQ(r.color, QColor(0xFFF44336));
}

TEST(LatexNode, ADeeplyNestedFormulaShowsItsSourceInWarningColour)
{
    MarkdownStyle style;
    style.paragraphFont = baseFont();
    const QString source = "$" + QString(100000, '{') + "x" + QString(100000, '}') + "$";
    const auto element = LatexSyntax::onMatch(source);
    ASSERT_TRUE(element);
    const LatexRendering r = latexGenerator(*element, style)->build();
    EXPECT_FALSE(r.box.has_value());
    EXPECT_EQ(r.fallbackText, source);
    EXPECT_EQ(r.color, QColor(0xFFF44336));
}

TEST(LatexNode, FormulaIsWhiteOnDarkAndBlackOnLight)
{
    MarkdownStyle style;
    style.paragraphFont = baseFont();
    const auto element = LatexSyntax::onMatch(QStringLiteral("$$x$$"));
    style.dark = true;
    EXPECT_EQ(latexGenerator(*element, style)->build().color, QColor(Qt::white));
    style.dark = false;
    const LatexRendering light = latexGenerator(*element, style)->build();
    EXPECT_EQ(light.color, QColor(Qt::black));
    EXPECT_FALSE(light.isInline);
    // A display formula: the whole width, 16 pixels above and below.
    const QSizeF size = light.size(300);
    EXPECT_EQ(size.width(), 300);
    EXPECT_EQ(size.height(), std::ceil(light.box->height()) + 2 + 32);

    QImage image(300, int(size.height()), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    light.draw(&p, QRectF(QPointF(0, 0), size));
    p.end();
    // Drawn centred: ink near the middle, none at the edges.
    bool inkInMiddle = false;
    for (int x = 130; x < 170; ++x)
        for (int y = 16; y < image.height() - 16; ++y)
            inkInMiddle |= qGray(image.pixel(x, y)) < 128;
    EXPECT_TRUE(inkInMiddle);
    for (int y = 0; y < image.height(); ++y) {
        EXPECT_EQ(image.pixel(2, y), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(297, y), qRgb(255, 255, 255));
    }
}
