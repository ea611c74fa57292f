#pragma once
// The parsed form of a Markdown text: a tree of blocks holding runs of inline
// content, and the TeX elements its formulas refer to by index.
#include "widgets/markdown_element.h"

#include <QString>
#include <Qt>
#include <vector>

struct MarkdownInline {
    enum class Kind { Text, Code, Latex, SoftBreak, HardBreak, Image };
    Kind kind = Kind::Text;
    QString text;          // Image: the alternative text
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool underline = false;
    QString href;          // the link around the run; Image: the picture's address
    int latex = -1;        // Latex: index into MarkdownDocument::formulas
};

using MarkdownInlines = std::vector<MarkdownInline>;

struct MarkdownBlock {
    enum class Kind { Paragraph, Heading, Code, Quote, List, ListItem, Table, Rule, Html };
    Kind kind = Kind::Paragraph;
    int level = 0;                 // Heading 1..6
    MarkdownInlines inlines;       // Paragraph, Heading
    QString code;                  // Code (without its fences), Html
    QString language;              // Code: the fence's language tag, "" when none
    bool ordered = false;          // List
    int start = 1;                 // List
    bool tight = false;            // List
    bool task = false;             // ListItem
    bool checked = false;          // ListItem
    std::vector<MarkdownBlock> children;           // Quote, List, ListItem
    std::vector<std::vector<MarkdownInlines>> rows; // Table: rows of cells
    int headerRows = 0;            // Table
    std::vector<Qt::Alignment> alignments;          // Table: per column
};

struct MarkdownDocument {
    std::vector<MarkdownBlock> blocks;
    std::vector<MarkdownElement> formulas;
};
