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
    // the source it takes, or nullopt when no formula starts there.
    std::optional<MarkdownElement> tryMatch(const QString &text, int pos, int *length) const;
    // The element for a matched text; nullopt for "$$$", whose delimiters overlap.
    static std::optional<MarkdownElement> onMatch(const QString &matched);

private:
    QRegularExpression m_pattern;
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

    LatexNode(QHash<QString, QString> attributes, QString textContent, MarkdownStyle config);

    // The text style of the parent node, which the formula inherits.
    void setParentStyle(const QFont &font, const QColor &color);
    bool isInline() const;
    QString content() const;
    // Typesets the formula in display style, in white on a dark theme and black
    // otherwise; a source that does not parse is kept as text in 0xFFF44336.
    LatexRendering build() const;

private:
    QHash<QString, QString> m_attributes;
    QString m_textContent;
    MarkdownStyle m_config;
    std::optional<QFont> m_parentFont;
    QColor m_parentColor;
};

// Creates the node for each "latex" element.
std::shared_ptr<LatexNode> latexGenerator(const MarkdownElement &element, const MarkdownStyle &config);
