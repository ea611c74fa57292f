#include "widgets/latex_symbols.h"

#include <QHash>

namespace TexSymbols {
namespace {

using Cls = TexNode::Cls;

const QHash<QString, Symbol> &commands()
{
    static const QHash<QString, Symbol> table = [] {
        QHash<QString, Symbol> t;
        const auto add = [&t](const char *name, const char16_t *glyph, Cls cls, bool italic = false) {
            t.insert(QString::fromLatin1(name), Symbol{QString::fromUtf16(glyph), cls, italic});
        };
        // Greek: lower case slanted, upper case upright, as TeX sets them.
        const struct { const char *name; const char16_t *glyph; } lower[] = {
            {"alpha", u"α"}, {"beta", u"β"}, {"gamma", u"γ"}, {"delta", u"δ"}, {"epsilon", u"ϵ"},
            {"varepsilon", u"ε"}, {"zeta", u"ζ"}, {"eta", u"η"}, {"theta", u"θ"}, {"vartheta", u"ϑ"},
            {"iota", u"ι"}, {"kappa", u"κ"}, {"lambda", u"λ"}, {"mu", u"μ"}, {"nu", u"ν"}, {"xi", u"ξ"},
            {"omicron", u"ο"}, {"pi", u"π"}, {"varpi", u"ϖ"}, {"rho", u"ρ"}, {"varrho", u"ϱ"},
            {"sigma", u"σ"}, {"varsigma", u"ς"}, {"tau", u"τ"}, {"upsilon", u"υ"}, {"phi", u"ϕ"},
            {"varphi", u"φ"}, {"chi", u"χ"}, {"psi", u"ψ"}, {"omega", u"ω"}};
        for (const auto &g : lower)
            add(g.name, g.glyph, Cls::Ord, true);
        const struct { const char *name; const char16_t *glyph; } upper[] = {
            {"Gamma", u"Γ"}, {"Delta", u"Δ"}, {"Theta", u"Θ"}, {"Lambda", u"Λ"}, {"Xi", u"Ξ"},
            {"Pi", u"Π"}, {"Sigma", u"Σ"}, {"Upsilon", u"Υ"}, {"Phi", u"Φ"}, {"Psi", u"Ψ"}, {"Omega", u"Ω"}};
        for (const auto &g : upper)
            add(g.name, g.glyph, Cls::Ord);

        const struct { const char *name; const char16_t *glyph; } bins[] = {
            {"pm", u"±"}, {"mp", u"∓"}, {"times", u"×"}, {"div", u"÷"}, {"cdot", u"⋅"}, {"ast", u"∗"},
            {"star", u"⋆"}, {"circ", u"∘"}, {"bullet", u"∙"}, {"oplus", u"⊕"}, {"ominus", u"⊖"},
            {"otimes", u"⊗"}, {"oslash", u"⊘"}, {"odot", u"⊙"}, {"cup", u"∪"}, {"cap", u"∩"},
            {"setminus", u"∖"}, {"wedge", u"∧"}, {"land", u"∧"}, {"vee", u"∨"}, {"lor", u"∨"},
            {"sqcup", u"⊔"}, {"sqcap", u"⊓"}, {"uplus", u"⊎"}, {"amalg", u"⨿"}, {"diamond", u"⋄"},
            {"bmod", u"mod"}};
        for (const auto &g : bins)
            add(g.name, g.glyph, Cls::Bin);
        const struct { const char *name; const char16_t *glyph; } rels[] = {
            {"leq", u"≤"}, {"le", u"≤"}, {"geq", u"≥"}, {"ge", u"≥"}, {"neq", u"≠"}, {"ne", u"≠"},
            {"approx", u"≈"}, {"equiv", u"≡"}, {"sim", u"∼"}, {"simeq", u"≃"}, {"cong", u"≅"},
            {"propto", u"∝"}, {"in", u"∈"}, {"notin", u"∉"}, {"ni", u"∋"}, {"subset", u"⊂"},
            {"subseteq", u"⊆"}, {"supset", u"⊃"}, {"supseteq", u"⊇"}, {"ll", u"≪"}, {"gg", u"≫"},
            {"prec", u"≺"}, {"succ", u"≻"}, {"preceq", u"⪯"}, {"succeq", u"⪰"}, {"perp", u"⊥"},
            {"parallel", u"∥"}, {"mid", u"∣"}, {"models", u"⊨"}, {"vdash", u"⊢"}, {"dashv", u"⊣"},
            {"doteq", u"≐"}, {"asymp", u"≍"}, {"leqslant", u"⩽"}, {"geqslant", u"⩾"},
            {"to", u"→"}, {"rightarrow", u"→"}, {"leftarrow", u"←"}, {"gets", u"←"},
            {"leftrightarrow", u"↔"}, {"Rightarrow", u"⇒"}, {"Leftarrow", u"⇐"},
            {"Leftrightarrow", u"⇔"}, {"iff", u"⟺"}, {"implies", u"⟹"}, {"impliedby", u"⟸"},
            {"mapsto", u"↦"}, {"longrightarrow", u"⟶"}, {"longleftarrow", u"⟵"},
            {"Longrightarrow", u"⟹"}, {"Longleftarrow", u"⟸"}, {"longmapsto", u"⟼"},
            {"uparrow", u"↑"}, {"downarrow", u"↓"}, {"updownarrow", u"↕"}, {"Uparrow", u"⇑"},
            {"Downarrow", u"⇓"}, {"nearrow", u"↗"}, {"searrow", u"↘"}, {"swarrow", u"↙"},
            {"nwarrow", u"↖"}, {"hookrightarrow", u"↪"}, {"hookleftarrow", u"↩"},
            {"rightleftharpoons", u"⇌"}, {"coloneqq", u"≔"}};
        for (const auto &g : rels)
            add(g.name, g.glyph, Cls::Rel);
        const struct { const char *name; const char16_t *glyph; } ords[] = {
            {"infty", u"∞"}, {"partial", u"∂"}, {"nabla", u"∇"}, {"forall", u"∀"}, {"exists", u"∃"},
            {"nexists", u"∄"}, {"emptyset", u"∅"}, {"varnothing", u"∅"}, {"angle", u"∠"},
            {"prime", u"′"}, {"hbar", u"ℏ"}, {"ell", u"ℓ"}, {"Re", u"ℜ"}, {"Im", u"ℑ"},
            {"aleph", u"ℵ"}, {"wp", u"℘"}, {"neg", u"¬"}, {"lnot", u"¬"}, {"top", u"⊤"}, {"bot", u"⊥"},
            {"triangle", u"△"}, {"square", u"□"}, {"Box", u"□"}, {"checkmark", u"✓"},
            {"ldots", u"…"}, {"dots", u"…"}, {"cdots", u"⋯"}, {"vdots", u"⋮"}, {"ddots", u"⋱"},
            {"degree", u"°"}, {"backslash", u"∖"}, {"%", u"%"}, {"$", u"$"}, {"&", u"&"},
            {"#", u"#"}, {"_", u"_"}, {"|", u"‖"}, {"imath", u"ı"}, {"jmath", u"ȷ"}};
        for (const auto &g : ords)
            add(g.name, g.glyph, Cls::Ord);
        add("{", u"{", Cls::Open);
        add("}", u"}", Cls::Close);
        add("langle", u"⟨", Cls::Open);
        add("rangle", u"⟩", Cls::Close);
        add("lceil", u"⌈", Cls::Open);
        add("rceil", u"⌉", Cls::Close);
        add("lfloor", u"⌊", Cls::Open);
        add("rfloor", u"⌋", Cls::Close);
        add("lvert", u"|", Cls::Open);
        add("rvert", u"|", Cls::Close);
        add("lVert", u"‖", Cls::Open);
        add("rVert", u"‖", Cls::Close);
        add("colon", u":", Cls::Punct);
        return t;
    }();
    return table;
}

} // namespace

std::optional<Symbol> command(const QString &name)
{
    const auto it = commands().constFind(name);
    if (it == commands().constEnd())
        return std::nullopt;
    return *it;
}

Symbol character(QChar c)
{
    if (c.isLetter())
        return {QString(c), Cls::Ord, c.unicode() < 0x80};
    switch (c.unicode()) {
    case '+': return {QStringLiteral("+"), Cls::Bin};
    case '-': return {QStringLiteral("\u2212"), Cls::Bin};
    case '*': return {QStringLiteral("\u2217"), Cls::Bin};
    case '=': case '<': case '>': case ':': return {QString(c), Cls::Rel};
    case ',': case ';': return {QString(c), Cls::Punct};
    case '(': case '[': return {QString(c), Cls::Open};
    case ')': case ']': return {QString(c), Cls::Close};
    case '!': case '?': return {QString(c), Cls::Close};
    case '\'': return {QStringLiteral("\u2032"), Cls::Ord};
    default: return {QString(c), Cls::Ord};
    }
}

std::optional<std::pair<QString, bool>> bigOperator(const QString &name)
{
    static const QHash<QString, std::pair<QString, bool>> table = {
        {"sum", {u"∑"_qs, true}}, {"prod", {u"∏"_qs, true}}, {"coprod", {u"∐"_qs, true}},
        {"int", {u"∫"_qs, false}}, {"iint", {u"∬"_qs, false}}, {"iiint", {u"∭"_qs, false}},
        {"oint", {u"∮"_qs, false}}, {"bigcup", {u"⋃"_qs, true}}, {"bigcap", {u"⋂"_qs, true}},
        {"bigoplus", {u"⨁"_qs, true}}, {"bigotimes", {u"⨂"_qs, true}}, {"bigvee", {u"⋁"_qs, true}},
        {"bigwedge", {u"⋀"_qs, true}}, {"bigsqcup", {u"⨆"_qs, true}}};
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<std::pair<QString, bool>> function(const QString &name)
{
    static const QHash<QString, bool> table = {
        {"sin", false}, {"cos", false}, {"tan", false}, {"cot", false}, {"sec", false}, {"csc", false},
        {"arcsin", false}, {"arccos", false}, {"arctan", false}, {"sinh", false}, {"cosh", false},
        {"tanh", false}, {"coth", false}, {"log", false}, {"ln", false}, {"lg", false}, {"exp", false},
        {"dim", false}, {"ker", false}, {"deg", false}, {"hom", false}, {"arg", false}, {"mod", false},
        {"det", true}, {"gcd", true}, {"lim", true}, {"liminf", true}, {"limsup", true}, {"max", true},
        {"min", true}, {"sup", true}, {"inf", true}, {"Pr", true}, {"argmax", true}, {"argmin", true}};
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return std::nullopt;
    QString shown = name;
    if (name == "liminf")
        shown = "lim inf";
    else if (name == "limsup")
        shown = "lim sup";
    else if (name == "argmax")
        shown = "arg max";
    else if (name == "argmin")
        shown = "arg min";
    return std::make_pair(shown, *it);
}

std::optional<QString> accent(const QString &name)
{
    static const QHash<QString, QString> table = {
        {"hat", "hat"}, {"widehat", "hat"}, {"bar", "bar"}, {"overline", "bar"}, {"vec", "vec"},
        {"overrightarrow", "vec"}, {"dot", "dot"}, {"ddot", "ddot"}, {"tilde", "tilde"},
        {"widetilde", "tilde"}, {"underline", "underline"}, {"acute", "acute"}, {"grave", "grave"},
        {"breve", "breve"}, {"check", "check"}};
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> delimiter(const QString &token)
{
    static const QHash<QString, QString> table = {
        {"(", "("}, {")", ")"}, {"[", "["}, {"]", "]"}, {"|", "|"}, {"/", "/"}, {".", ""},
        {"\\{", "{"}, {"\\}", "}"}, {"\\lbrace", "{"}, {"\\rbrace", "}"}, {"\\|", u"‖"_qs},
        {"\\Vert", u"‖"_qs}, {"\\vert", "|"}, {"\\lvert", "|"}, {"\\rvert", "|"},
        {"\\langle", u"⟨"_qs}, {"\\rangle", u"⟩"_qs}, {"<", u"⟨"_qs}, {">", u"⟩"_qs},
        {"\\lceil", u"⌈"_qs}, {"\\rceil", u"⌉"_qs}, {"\\lfloor", u"⌊"_qs}, {"\\rfloor", u"⌋"_qs},
        {"\\lbrack", "["}, {"\\rbrack", "]"}, {"\\backslash", "\\"}};
    const auto it = table.constFind(token);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<double> space(const QString &name)
{
    static const QHash<QString, double> table = {
        {",", 3.0 / 18}, {"thinspace", 3.0 / 18}, {":", 4.0 / 18}, {">", 4.0 / 18},
        {"medspace", 4.0 / 18}, {";", 5.0 / 18}, {"thickspace", 5.0 / 18}, {"!", -3.0 / 18},
        {"negthinspace", -3.0 / 18}, {" ", 0.33}, {"quad", 1.0}, {"qquad", 2.0}, {"enspace", 0.5}};
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace TexSymbols
