#pragma once
// TeX mathematics in Markdown: the inline syntax that finds formulas in four
// delimiter forms, the generator bound to its "latex" elements and the node
// that typesets each formula (or shows its source when it does not parse).
#include "widgets/latex_typesetter.h"
#include "widgets/markdown_element.h"
#include "widgets/markdown_style.h"

#include <QRegularExpression>
#include <QSizeF>
#include <memory>
#include <optional>

class LatexSyntax {
public:
    // $$...$$ (line breaks allowed), $...$, \[...\] (line breaks allowed), \(...\).
    static QString defaultPattern();

    explicit LatexSyntax(const QString &pattern = defaultPattern());

    // Tries the pattern at exactly pos of text; the element and the length of
    // the source it takes, or nullopt when no formula starts there. An opener
    // without a closer reads the rest of the text, so trying every position of
    // a text this way is quadratic: scans use a Finder.
    std::optional<MarkdownElement> tryMatch(const QString &text, int pos, int *length) const;

    // Tries the syntax at rising positions of one text, with what tryMatch would
    // find at each. For the default pattern the closers are looked for with a
    // cursor that only moves forward, so a whole scan is linear in the text's
    // length; another pattern is matched at each position.
    class Finder {
    public:
        Finder(const LatexSyntax &syntax, const QString &text);
        // pos must not be below the position of the previous call.
        std::optional<MarkdownElement> tryMatch(int pos, int *length);

    private:
        // The first place at or after start where the needle begins (-1: none);
        // asked with rising starts, it searches each stretch of the text once.
        struct NextOf {
            QStringView needle;
            int from = 0;   // the start of the last question
            int found = -2; // not looked for yet
            int at(const QString &text, int start);
        };

        std::optional<int> matchEnd(int pos);

        const LatexSyntax &m_syntax;
        const QString &m_text;
        bool m_defaultPattern;
        NextOf m_displayDollars{u"$$"};
        NextOf m_dollar{u"$"};
        NextOf m_closeSquare{u"\\]"};
        NextOf m_closeParen{u"\\)"};
        NextOf m_lineBreak{u"\n"};
    };
    // The element for a matched text; nullopt for "$$$", whose delimiters overlap.
    static std::optional<MarkdownElement> onMatch(const QString &matched);

private:
    QRegularExpression m_pattern;
    bool m_defaultPattern;
};

// A formula typeset for drawing: the box, or the source to show instead.
struct LatexRendering {
    std::optional<TexBox> box;
    QString fallbackText;   // the matched source, delimiters included
    QFont font;
    QColor color;
    bool isInline = true;
    QSizeF size(double availableWidth) const;
    void draw(class QPainter *painter, const QRectF &rect) const;
};

class LatexNode {
public:
    static constexpr int displayMargin = 16;

    LatexNode(QMap<QString, QString> attributes, QString textContent, MarkdownStyle config);

    // The text style of the parent node, which the formula inherits.
    void setParentStyle(const QFont &font, const QColor &color);
    bool isInline() const;
    QString content() const;
    // Typesets the formula in display style, in white on a dark theme and black
    // otherwise; a source that does not parse is kept as text in 0xFFF44336.
    LatexRendering build() const;

private:
    QMap<QString, QString> m_attributes;
    QString m_textContent;
    MarkdownStyle m_config;
    std::optional<QFont> m_parentFont;
    QColor m_parentColor;
};

// Creates the node for each "latex" element.
std::shared_ptr<LatexNode> latexGenerator(const MarkdownElement &element, const MarkdownStyle &config);
