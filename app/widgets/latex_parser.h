#pragma once
// Reads the subset of TeX mathematics that help texts use into a tree of
// nodes. Anything outside that subset (an unknown command, an unbalanced
// group) is a parse error, so the caller can show the source instead.
#include <QString>
#include <memory>
#include <vector>

struct TexNode;
using TexNodePtr = std::shared_ptr<TexNode>;

struct TexNode {
    enum class Kind { Row, Symbol, Text, Frac, Sqrt, Scripts, LeftRight, Accent, Matrix, Space, BigOp, Function, Style };
    // TeX's atom classes, which decide the spacing between neighbours.
    enum class Cls { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };
    enum class Font { Math, Roman, Bold, Italic, BlackboardBold, Calligraphic };

    Kind kind = Kind::Row;
    Cls cls = Cls::Ord;
    Font font = Font::Math;
    QString text;   // glyphs; the left delimiter; the accent; the environment
    QString text2;  // the right delimiter
    bool limits = false;      // scripts go above and below (BigOp, Function)
    bool hasBar = true;       // \frac draws a bar, \binom does not
    int styleLevel = -1;      // Style: 0 display, 1 text, 2 script, 3 scriptscript
    int delimSize = 0;        // \big.. \Bigg: 1..4; 0 stretches to its content
    double space = 0;         // Space: width in em
    std::vector<TexNodePtr> children;            // Row items; Frac num, den; Sqrt body, index; Scripts base, sup, sub
    std::vector<std::vector<TexNodePtr>> rows;   // Matrix: rows of cells (each a Row)
};

class TexParser {
public:
    // The tree of source, or nullptr with *error set when it cannot be read.
    static TexNodePtr parse(const QString &source, QString *error);
};
