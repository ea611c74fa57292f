#pragma once
// Parses Markdown (CommonMark with GitHub's tables, strike-through, task lists
// and autolinks) with md4c. TeX formulas are taken out of the inline text
// first, so they win over every built-in inline syntax, escapes included,
// and are never looked for inside code.
#include "widgets/latexs.h"
#include "widgets/markdown_document.h"

class MarkdownParser {
public:
    static MarkdownDocument parse(const QString &markdown, const LatexSyntax &latex = LatexSyntax());

    // The source with every formula replaced by a marker md4c keeps as text,
    // and the formulas in order. Public for the tests of the syntax.
    static QString protectFormulas(const QString &markdown, const LatexSyntax &latex,
                                   std::vector<MarkdownElement> *formulas);

    static constexpr char16_t markerOpen = 0xE000;
    static constexpr char16_t markerClose = 0xE001;
};
