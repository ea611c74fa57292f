#pragma once
// The named symbols of the TeX subset: letters, operators, relations, arrows,
// big operators, function names, accents and delimiters.
#include "widgets/latex_parser.h"

#include <QString>
#include <optional>

namespace TexSymbols {

struct Symbol {
    QString glyph;
    TexNode::Cls cls = TexNode::Cls::Ord;
    bool italic = false;
};

// \alpha, \leq, \infty, \{ ...: a single glyph with its class.
std::optional<Symbol> command(const QString &name);
// A character typed as it is: its glyph (a minus for "-"), class and slant.
Symbol character(QChar c);
// \sum, \int ...: the glyph and whether its limits go above and below in display style.
std::optional<std::pair<QString, bool>> bigOperator(const QString &name);
// \sin, \lim ...: the upright name and whether its limits go below in display style.
std::optional<std::pair<QString, bool>> function(const QString &name);
// \hat, \vec ...: the accent's own name, normalised ("hat", "bar", "vec", "dot", "ddot", "tilde", ...).
std::optional<QString> accent(const QString &name);
// A delimiter after \left, \right or \big: "(" , "\\{" , "\\langle", "|", "." ...; its glyph, "" for ".".
std::optional<QString> delimiter(const QString &token);
// \quad, \, ...: width in em.
std::optional<double> space(const QString &name);

} // namespace TexSymbols
