#include "widgets/latex_typesetter.h"
#include "widgets/latex_parser.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <cmath>

void TexBox::place(const TexBox &child, double x, double y)
{
    for (Item item : child.items) {
        const QPointF offset(x, y);
        item.pos += offset;
        item.rect.translate(offset);
        item.path.translate(offset);
        items.push_back(std::move(item));
    }
}

void TexBox::draw(QPainter *painter, QPointF origin, const QColor &color) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(origin);
    for (const Item &item : items) {
        switch (item.kind) {
        case Item::Kind::Glyphs:
            painter->setPen(color);
            painter->setFont(item.font);
            painter->drawText(item.pos, item.text);
            break;
        case Item::Kind::Rect:
            painter->fillRect(item.rect, color);
            break;
        case Item::Kind::Path:
            if (item.pen > 0) {
                painter->setPen(QPen(color, item.pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter->setBrush(Qt::NoBrush);
            } else {
                painter->setPen(Qt::NoPen);
                painter->setBrush(color);
            }
            painter->drawPath(item.path);
            break;
        }
    }
    painter->restore();
}

namespace {

using Kind = TexNode::Kind;
using Cls = TexNode::Cls;

enum Style { D = 0, T = 1, S = 2, SS = 3 };

Style scriptStyle(Style s) { return s <= T ? S : SS; }
Style fracStyle(Style s) { return s == D ? T : (s == T ? S : SS); }

struct Metrics {
    QRectF tight;
    double advance = 0;
};

const Metrics &metricsOf(const QFont &font, const QString &text)
{
    static QHash<QString, Metrics> cache;
    const QString key = font.key() + QChar(0x1F) + text;
    auto it = cache.find(key);
    if (it == cache.end()) {
        const QFontMetricsF fm(font);
        it = cache.insert(key, Metrics{fm.tightBoundingRect(text), fm.horizontalAdvance(text)});
    }
    return *it;
}

QString mathFamily(const QFont &fallback)
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char *name : {"DejaVu Serif", "Noto Serif", "Liberation Serif", "FreeSerif"}) {
            if (families.contains(QString::fromLatin1(name)))
                return QString::fromLatin1(name);
        }
        return QString();
    }();
    return family.isEmpty() ? fallback.family() : family;
}

// Maps Latin letters to the double-struck and script alphabets.
QString styledLetters(const QString &text, TexNode::Font font)
{
    if (font != TexNode::Font::BlackboardBold && font != TexNode::Font::Calligraphic)
        return text;
    static const QHash<QChar, char16_t> bbHoles = {{'C', u'ℂ'}, {'H', u'ℍ'}, {'N', u'ℕ'}, {'P', u'ℙ'},
                                                    {'Q', u'ℚ'}, {'R', u'ℝ'}, {'Z', u'ℤ'}};
    static const QHash<QChar, char16_t> calHoles = {{'B', u'ℬ'}, {'E', u'ℰ'}, {'F', u'ℱ'}, {'H', u'ℋ'},
                                                     {'I', u'ℐ'}, {'L', u'ℒ'}, {'M', u'ℳ'}, {'R', u'ℛ'}};
    QString out;
    for (const QChar c : text) {
        if (c < 'A' || c > 'Z') {
            out += c;
            continue;
        }
        const auto &holes = font == TexNode::Font::BlackboardBold ? bbHoles : calHoles;
        if (holes.contains(c)) {
            out += QChar(holes.value(c));
            continue;
        }
        const char32_t base = font == TexNode::Font::BlackboardBold ? 0x1D538 : 0x1D49C;
        const char32_t cp = base + (c.unicode() - 'A');
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

class Layouter {
public:
    Layouter(const QFont &textFont)
        : m_textFont(textFont)
    {
        m_basePx = textFont.pixelSize() > 0 ? textFont.pixelSize() : QFontInfo(textFont).pixelSize();
        m_family = mathFamily(textFont);
    }

    TexBox layout(const TexNodePtr &node, Style style) { return box(node, style); }

private:
    double em(Style s) const { return pixelSize(s); }

    int pixelSize(Style s) const
    {
        static const double scale[] = {1.0, 1.0, 0.7, 0.5};
        return std::max(6, int(std::lround(m_basePx * scale[s])));
    }

    QFont mathFont(Style s, TexNode::Font kind, bool italic) const
    {
        QFont f(m_family);
        f.setPixelSize(pixelSize(s));
        f.setItalic(italic || kind == TexNode::Font::Italic);
        f.setBold(kind == TexNode::Font::Bold);
        return f;
    }

    double rule(Style s) const { return std::max(1.0, em(s) * 0.055); }

    // The height of the minus sign's middle: fraction bars and delimiters centre on it.
    double axis(Style s) const
    {
        QFont f = mathFont(s, TexNode::Font::Roman, false);
        const QRectF r = metricsOf(f, QStringLiteral("\u2212")).tight;
        return r.isEmpty() ? em(s) * 0.25 : -r.center().y();
    }

    TexBox glyphs(const QString &text, const QFont &font) const
    {
        const Metrics &m = metricsOf(font, text);
        TexBox b;
        b.width = std::max(m.advance, font.italic() ? m.tight.right() : 0.0);
        b.ascent = std::max(0.0, -m.tight.top());
        b.descent = std::max(0.0, m.tight.bottom());
        TexBox::Item item;
        item.kind = TexBox::Item::Kind::Glyphs;
        item.text = text;
        item.font = font;
        b.items.push_back(item);
        return b;
    }

    static Cls classOf(const TexNodePtr &n)
    {
        switch (n->kind) {
        case Kind::Symbol: return n->cls;
        case Kind::BigOp: case Kind::Function: return Cls::Op;
        case Kind::Scripts: return n->children[0] ? classOf(n->children[0]) : Cls::Ord;
        case Kind::LeftRight: return n->delimSize ? n->cls : Cls::Inner;
        case Kind::Frac: return Cls::Inner;
        default: return Cls::Ord;
        }
    }

    // TeX's spacing between neighbouring atoms, in mu (1/18 em).
    static int spacing(Cls a, Cls b, Style s)
    {
        const bool big = s <= T;
        if (a == Cls::Op && (b == Cls::Ord || b == Cls::Op || b == Cls::Inner))
            return 3;
        if ((a == Cls::Ord || a == Cls::Close || a == Cls::Inner) && b == Cls::Op)
            return 3;
        if (!big)
            return 0;
        if (a == Cls::Bin || b == Cls::Bin)
            return 4;
        if ((a == Cls::Rel) != (b == Cls::Rel))
            return (a == Cls::Open || b == Cls::Close || a == Cls::Punct) ? 0 : 5;
        if (a == Cls::Punct)
            return 3;
        if ((a == Cls::Inner && b != Cls::Close && b != Cls::Punct) || (b == Cls::Inner && a != Cls::Open))
            return 3;
        return 0;
    }

    TexBox row(const TexNodePtr &node, Style style)
    {
        TexBox out;
        std::optional<Cls> prev;
        for (std::size_t i = 0; i < node->children.size(); ++i) {
            const TexNodePtr &child = node->children[i];
            if (child->kind == Kind::Style) {
                style = Style(child->styleLevel);
                continue;
            }
            if (child->kind == Kind::Space) {
                out.width += child->space * em(style);
                continue;
            }
            Cls cls = classOf(child);
            // A binary sign with nothing to its left is a sign of its operand.
            if (cls == Cls::Bin && (!prev || *prev == Cls::Bin || *prev == Cls::Op || *prev == Cls::Rel
                                    || *prev == Cls::Open || *prev == Cls::Punct))
                cls = Cls::Ord;
            const TexBox b = box(child, style);
            if (prev)
                out.width += spacing(*prev, cls, style) * em(style) / 18.0;
            out.place(b, out.width, 0);
            out.width += b.width;
            out.ascent = std::max(out.ascent, b.ascent);
            out.descent = std::max(out.descent, b.descent);
            prev = cls;
        }
        return out;
    }

    TexBox box(const TexNodePtr &node, Style style)
    {
        if (!node)
            return {};
        switch (node->kind) {
        case Kind::Row: return row(node, style);
        case Kind::Symbol: {
            const bool italic = node->font == TexNode::Font::Math;
            return glyphs(styledLetters(node->text, node->font),
                          mathFont(style, node->font, italic));
        }
        case Kind::Text: {
            QFont f = m_textFont;
            f.setPixelSize(pixelSize(style));
            f.setBold(node->font == TexNode::Font::Bold);
            f.setItalic(node->font == TexNode::Font::Italic);
            return glyphs(node->text, f);
        }
        case Kind::Function:
            return glyphs(node->text, mathFont(style, TexNode::Font::Roman, false));
        case Kind::BigOp: return bigOperator(node, style);
        case Kind::Scripts: return scripts(node, style);
        case Kind::Frac: return fraction(node, style);
        case Kind::Sqrt: return radical(node, style);
        case Kind::LeftRight: return fenced(node, style);
        case Kind::Accent: return accent(node, style);
        case Kind::Matrix: return matrix(node, style);
        case Kind::Space: case Kind::Style: return {};
        }
        return {};
    }

    TexBox bigOperator(const TexNodePtr &node, Style style)
    {
        const bool integral = node->text.contains(QChar(0x222B)) || node->text.contains(QChar(0x222C))
            || node->text.contains(QChar(0x222D)) || node->text.contains(QChar(0x222E));
        QFont f = mathFont(style, TexNode::Font::Roman, false);
        const double scale = style == D ? (integral ? 2.0 : 1.6) : (style == T ? 1.25 : 1.0);
        f.setPixelSize(std::max(6, int(std::lround(pixelSize(style) * scale))));
        TexBox g = glyphs(node->text, f);
        const QRectF tight = metricsOf(f, node->text).tight;
        // centre the glyph on the axis
        const double shift = -axis(style) - tight.center().y();
        TexBox out;
        out.width = g.width;
        out.place(g, 0, shift);
        out.ascent = std::max(0.0, -(tight.top() + shift));
        out.descent = std::max(0.0, tight.bottom() + shift);
        return out;
    }

    TexBox limitsLayout(const TexBox &base, const TexNodePtr &sup, const TexNodePtr &sub, Style style)
    {
        const Style ls = scriptStyle(style);
        const TexBox over = box(sup, ls);
        const TexBox under = box(sub, ls);
        const double gap = em(style) * 0.12;
        TexBox out;
        out.width = std::max({base.width, over.width, under.width});
        out.place(base, (out.width - base.width) / 2, 0);
        out.ascent = base.ascent;
        out.descent = base.descent;
        if (sup) {
            const double y = -(base.ascent + gap + over.descent);
            out.place(over, (out.width - over.width) / 2, y);
            out.ascent = base.ascent + gap + over.height();
        }
        if (sub) {
            const double y = base.descent + gap + under.ascent;
            out.place(under, (out.width - under.width) / 2, y);
            out.descent = base.descent + gap + under.height();
        }
        return out;
    }

    TexBox scripts(const TexNodePtr &node, Style style)
    {
        const TexNodePtr &baseNode = node->children[0];
        const TexNodePtr &sup = node->children[1];
        const TexNodePtr &sub = node->children[2];
        const TexBox base = box(baseNode, style);
        if (baseNode && (baseNode->kind == Kind::BigOp || baseNode->kind == Kind::Function) && baseNode->limits
            && style == D)
            return limitsLayout(base, sup, sub, style);

        const Style ss = scriptStyle(style);
        const double e = em(style);
        const TexBox supBox = box(sup, ss);
        const TexBox subBox = box(sub, ss);
        const bool simpleBase = baseNode && baseNode->kind == Kind::Symbol;
        const bool italicBase = simpleBase && baseNode->font == TexNode::Font::Math;
        double u = std::max({simpleBase ? 0.0 : base.ascent - 0.25 * e, 0.42 * e, supBox.descent + 0.25 * e});
        double v = std::max({simpleBase ? 0.0 : base.descent + 0.1 * e, 0.18 * e, subBox.ascent - 0.55 * e});
        if (sup && sub) {
            const double gap = (u - supBox.descent) - (subBox.ascent - v);
            if (gap < 0.2 * e)
                v += 0.2 * e - gap;
        }
        TexBox out;
        out.place(base, 0, 0);
        out.ascent = base.ascent;
        out.descent = base.descent;
        double w = 0;
        if (sup) {
            out.place(supBox, base.width + (italicBase ? 0.06 * e : 0.03 * e), -u);
            out.ascent = std::max(out.ascent, u + supBox.ascent);
            w = supBox.width + (italicBase ? 0.06 * e : 0.03 * e);
        }
        if (sub) {
            out.place(subBox, base.width + 0.01 * e, v);
            out.descent = std::max(out.descent, v + subBox.descent);
            w = std::max(w, subBox.width + 0.01 * e);
        }
        out.width = base.width + w + 0.04 * e;
        return out;
    }

    TexBox fraction(const TexNodePtr &node, Style style)
    {
        const Style fs = fracStyle(style);
        const TexBox num = box(node->children[0], fs);
        const TexBox den = box(node->children[1], fs);
        const double e = em(style);
        const double t = node->hasBar ? rule(style) : 0;
        const double gap = (style == D ? 0.16 : 0.1) * e + (node->hasBar ? 0 : 0.08 * e);
        const double a = axis(style);
        const double pad = 0.12 * e;
        TexBox out;
        out.width = std::max(num.width, den.width) + 2 * pad;
        const double numBase = -(a + t / 2 + gap + num.descent);
        const double denBase = -a + t / 2 + gap + den.ascent;
        out.place(num, (out.width - num.width) / 2, numBase);
        out.place(den, (out.width - den.width) / 2, denBase);
        if (node->hasBar) {
            TexBox::Item bar;
            bar.kind = TexBox::Item::Kind::Rect;
            bar.rect = QRectF(pad * 0.5, -a - t / 2, out.width - pad, t);
            out.items.push_back(bar);
        }
        out.ascent = -numBase + num.ascent;
        out.descent = denBase + den.descent;
        return out;
    }

    TexBox radical(const TexNodePtr &node, Style style)
    {
        const TexBox body = box(node->children[0], style);
        const double e = em(style);
        const double t = rule(style);
        const double gap = 0.14 * e;
        const double top = -(std::max(body.ascent, 0.6 * e) + gap) - t / 2;
        const double bottom = std::max(body.descent, 0.1 * e) + 0.04 * e;
        const double h = bottom - top;
        const double r = std::min(0.5 * e + 0.06 * h, 0.9 * e);
        const double tickY = top + 0.62 * h;

        double indexShift = 0;
        TexBox index;
        if (node->children[1]) {
            index = box(node->children[1], SS);
            indexShift = std::max(0.0, index.width - 0.45 * r);
        }
        QPainterPath path;
        path.moveTo(indexShift, tickY);
        path.lineTo(indexShift + 0.22 * r, tickY - 0.06 * e);
        path.lineTo(indexShift + 0.5 * r, bottom);
        path.lineTo(indexShift + r, top);
        path.lineTo(indexShift + r + body.width + 0.12 * e, top);
        TexBox::Item sign;
        sign.kind = TexBox::Item::Kind::Path;
        sign.path = path;
        sign.pen = t;

        TexBox out;
        out.items.push_back(sign);
        out.place(body, indexShift + r + 0.06 * e, 0);
        out.width = indexShift + r + body.width + 0.16 * e;
        out.ascent = -top + t;
        out.descent = bottom;
        if (node->children[1]) {
            const double y = tickY - 0.12 * e - index.descent;
            out.place(index, indexShift + 0.45 * r - index.width, y);
            out.ascent = std::max(out.ascent, -y + index.ascent);
        }
        return out;
    }

    double delimiterWidth(const QString &d, double e, double h) const
    {
        if (d.isEmpty())
            return 0.1 * e;
        const QChar c = d.at(0);
        const double grow = std::min(0.25 * e, 0.04 * h);
        switch (c.unicode()) {
        case '(': case ')': return 0.36 * e + grow;
        case '{': case '}': return 0.45 * e + grow;
        case '|': return 0.25 * e;
        case 0x2016: return 0.38 * e;
        case '/': case '\\': return 0.3 * e + 0.2 * h;
        default: return 0.32 * e + grow * 0.5;
        }
    }

    // A delimiter of any height as a path; the right-hand forms mirror the left-hand ones.
    TexBox delimiter(const QString &d, double top, double bottom, Style style) const
    {
        const double e = em(style);
        const double h = bottom - top;
        const double w = delimiterWidth(d, e, h);
        TexBox out;
        out.width = w;
        out.ascent = -top;
        out.descent = bottom;
        if (d.isEmpty())
            return out;
        const double t = rule(style);
        const double mid = (top + bottom) / 2;
        QPainterPath path;
        double pen = t * 1.1;
        bool mirror = false;
        switch (d.at(0).unicode()) {
        case ')': mirror = true; [[fallthrough]];
        case '(': {
            const double xe = 0.82 * w, apex = 0.18 * w, thick = std::min(0.12 * e, 0.06 * e + 0.01 * h);
            path.moveTo(xe, top);
            path.quadTo(2 * apex - xe, mid, xe, bottom);
            path.lineTo(xe + 0.02 * e, bottom);
            path.quadTo(2 * (apex + thick) - xe, mid, xe + 0.02 * e, top);
            path.closeSubpath();
            pen = 0;
            break;
        }
        case ']': mirror = true; [[fallthrough]];
        case '[':
            path.moveTo(0.8 * w, top);
            path.lineTo(0.3 * w, top);
            path.lineTo(0.3 * w, bottom);
            path.lineTo(0.8 * w, bottom);
            break;
        case '}': mirror = true; [[fallthrough]];
        case '{': {
            const double x1 = 0.85 * w, x2 = 0.5 * w, x3 = 0.12 * w, k = std::min(0.15 * h, 0.3 * e);
            path.moveTo(x1, top);
            path.cubicTo(x2, top, x2, top + k * 0.3, x2, top + k);
            path.lineTo(x2, mid - k);
            path.cubicTo(x2, mid - k * 0.3, x2, mid, x3, mid);
            path.cubicTo(x2, mid, x2, mid + k * 0.3, x2, mid + k);
            path.lineTo(x2, bottom - k);
            path.cubicTo(x2, bottom - k * 0.3, x2, bottom, x1, bottom);
            break;
        }
        case '|':
            path.moveTo(0.5 * w, top);
            path.lineTo(0.5 * w, bottom);
            break;
        case 0x2016:
            path.moveTo(0.3 * w, top);
            path.lineTo(0.3 * w, bottom);
            path.moveTo(0.7 * w, top);
            path.lineTo(0.7 * w, bottom);
            break;
        case 0x27E9: mirror = true; [[fallthrough]];
        case 0x27E8:
            path.moveTo(0.8 * w, top);
            path.lineTo(0.2 * w, mid);
            path.lineTo(0.8 * w, bottom);
            break;
        case 0x230B: mirror = true; [[fallthrough]];
        case 0x230A:
            path.moveTo(0.3 * w, top);
            path.lineTo(0.3 * w, bottom);
            path.lineTo(0.8 * w, bottom);
            break;
        case 0x2309: mirror = true; [[fallthrough]];
        case 0x2308:
            path.moveTo(0.8 * w, top);
            path.lineTo(0.3 * w, top);
            path.lineTo(0.3 * w, bottom);
            break;
        case '\\': mirror = true; [[fallthrough]];
        case '/':
            path.moveTo(0.9 * w, top);
            path.lineTo(0.1 * w, bottom);
            break;
        default: {
            TexBox g = glyphs(d, mathFont(style, TexNode::Font::Roman, false));
            return g;
        }
        }
        if (mirror)
            path = QTransform(-1, 0, 0, 1, w, 0).map(path);
        TexBox::Item item;
        item.kind = TexBox::Item::Kind::Path;
        item.path = path;
        item.pen = pen;
        out.items.push_back(item);
        return out;
    }

    TexBox fenced(const TexNodePtr &node, Style style)
    {
        const double e = em(style);
        const double a = axis(style);
        if (node->delimSize) {
            static const double sizes[] = {0, 1.2, 1.8, 2.4, 3.0};
            const double half = sizes[node->delimSize] * e / 2;
            return delimiter(node->text, -a - half, -a + half, style);
        }
        const TexBox body = box(node->children[0], style);
        const double half = std::max({body.ascent - a, body.descent + a, 0.5 * e}) * 1.06 + 0.04 * e;
        const double top = -a - half, bottom = -a + half;
        const TexBox left = delimiter(node->text, top, bottom, style);
        const TexBox right = delimiter(node->text2, top, bottom, style);
        TexBox out;
        out.place(left, 0, 0);
        out.place(body, left.width + 0.04 * e, 0);
        out.place(right, left.width + body.width + 0.08 * e, 0);
        out.width = left.width + body.width + right.width + 0.08 * e;
        out.ascent = std::max(body.ascent, -top);
        out.descent = std::max(body.descent, bottom);
        return out;
    }

    TexBox accent(const TexNodePtr &node, Style style)
    {
        const TexNodePtr &bodyNode = node->children[0];
        const TexBox body = box(bodyNode, style);
        const double e = em(style);
        const double t = rule(style);
        const bool italicLetter = bodyNode && bodyNode->kind == Kind::Symbol && bodyNode->font == TexNode::Font::Math;
        const double cx = body.width / 2 + (italicLetter ? 0.08 * e : 0);
        const double y0 = -(std::max(body.ascent, 0.45 * e) + 0.1 * e);
        const QString &kind = node->text;
        TexBox out;
        out.place(body, 0, 0);
        out.width = body.width;
        out.ascent = body.ascent;
        out.descent = body.descent;
        QPainterPath path;
        double pen = t;
        double rise = 0.2 * e;
        const double hw = std::max(0.2 * e, std::min(body.width / 2, kind == "hat" || kind == "tilde" ? 0.9 * e : 10 * e));
        if (kind == "bar") {
            path.moveTo(cx - hw + 0.04 * e, y0);
            path.lineTo(cx + hw - 0.04 * e, y0);
            rise = t;
        } else if (kind == "vec") {
            path.moveTo(cx - hw, y0 - 0.08 * e);
            path.lineTo(cx + hw, y0 - 0.08 * e);
            path.moveTo(cx + hw - 0.14 * e, y0 - 0.2 * e);
            path.lineTo(cx + hw, y0 - 0.08 * e);
            path.lineTo(cx + hw - 0.14 * e, y0 + 0.04 * e);
        } else if (kind == "hat" || kind == "check") {
            const double w = std::min(hw, kind == "check" ? 0.22 * e : hw);
            const double peak = kind == "hat" ? y0 - 0.2 * e : y0;
            const double feet = kind == "hat" ? y0 : y0 - 0.2 * e;
            path.moveTo(cx - w, feet);
            path.lineTo(cx, peak);
            path.lineTo(cx + w, feet);
        } else if (kind == "tilde") {
            path.moveTo(cx - hw, y0 - 0.04 * e);
            path.cubicTo(cx - hw / 2, y0 - 0.24 * e, cx + hw / 2, y0 + 0.1 * e, cx + hw, y0 - 0.14 * e);
        } else if (kind == "dot" || kind == "ddot") {
            const double r = 0.065 * e;
            if (kind == "dot")
                path.addEllipse(QPointF(cx, y0 - r), r, r);
            else {
                path.addEllipse(QPointF(cx - 0.13 * e, y0 - r), r, r);
                path.addEllipse(QPointF(cx + 0.13 * e, y0 - r), r, r);
            }
            pen = 0;
            rise = 2 * r;
        } else if (kind == "acute" || kind == "grave") {
            const double dir = kind == "acute" ? 1 : -1;
            path.moveTo(cx - dir * 0.08 * e, y0);
            path.lineTo(cx + dir * 0.1 * e, y0 - 0.2 * e);
        } else if (kind == "breve") {
            path.moveTo(cx - 0.18 * e, y0 - 0.18 * e);
            path.quadTo(cx, y0 + 0.08 * e, cx + 0.18 * e, y0 - 0.18 * e);
        } else if (kind == "underline") {
            const double y = body.descent + 0.12 * e;
            path.moveTo(0, y);
            path.lineTo(body.width, y);
            out.descent = y + t;
            rise = 0;
        }
        TexBox::Item item;
        item.kind = TexBox::Item::Kind::Path;
        item.path = path;
        item.pen = pen;
        out.items.push_back(item);
        if (kind != "underline")
            out.ascent = std::max(body.ascent, -y0 + rise + t);
        out.width = std::max(body.width, cx + hw);
        return out;
    }

    TexBox matrix(const TexNodePtr &node, Style style)
    {
        const Style cs = style == D ? T : style;
        const double e = em(style);
        std::vector<std::vector<TexBox>> cells;
        std::vector<double> colWidth;
        std::vector<double> rowAsc, rowDesc;
        for (const auto &r : node->rows) {
            std::vector<TexBox> boxes;
            double asc = 0.7 * e, desc = 0.25 * e;
            for (std::size_t c = 0; c < r.size(); ++c) {
                boxes.push_back(box(r[c], cs));
                if (colWidth.size() <= c)
                    colWidth.push_back(0);
                colWidth[c] = std::max(colWidth[c], boxes.back().width);
                asc = std::max(asc, boxes.back().ascent);
                desc = std::max(desc, boxes.back().descent);
            }
            cells.push_back(std::move(boxes));
            rowAsc.push_back(asc);
            rowDesc.push_back(desc);
        }
        const QString &env = node->text;
        const bool leftAligned = env == "cases";
        const double colGap = (env == "cases" || env == "aligned") ? 1.0 * e : 0.8 * e;
        const double rowGap = 0.3 * e;
        TexBox out;
        double y = 0;
        std::vector<double> baselines;
        for (std::size_t r = 0; r < cells.size(); ++r) {
            if (r > 0)
                y += rowDesc[r - 1] + rowGap;
            y += rowAsc[r];
            baselines.push_back(y);
        }
        const double total = cells.empty() ? 0 : baselines.back() + rowDesc.back();
        const double shift = -axis(style) - total / 2; // the matrix centres on the axis
        for (std::size_t r = 0; r < cells.size(); ++r) {
            double x = 0.1 * e;
            for (std::size_t c = 0; c < cells[r].size(); ++c) {
                const TexBox &cell = cells[r][c];
                double cellX = x + (colWidth[c] - cell.width) / 2;
                if (leftAligned || (env == "aligned" && c % 2 == 1))
                    cellX = x;
                else if (env == "aligned")
                    cellX = x + colWidth[c] - cell.width;
                out.place(cell, cellX, baselines[r] + shift);
                x += colWidth[c] + (env == "aligned" && c % 2 == 0 ? 0 : colGap);
            }
        }
        double width = 0.2 * e;
        for (std::size_t c = 0; c < colWidth.size(); ++c)
            width += colWidth[c] + (c + 1 < colWidth.size() ? colGap : 0);
        out.width = width;
        out.ascent = -shift;
        out.descent = total + shift;
        return out;
    }

    QFont m_textFont;
    QString m_family;
    int m_basePx = 14;
};

} // namespace

std::optional<TexBox> TexTypesetter::typeset(const QString &source, const QFont &font, QString *error)
{
    const TexNodePtr tree = TexParser::parse(source, error);
    if (!tree)
        return std::nullopt;
    Layouter layouter(font);
    return layouter.layout(tree, D);
}
