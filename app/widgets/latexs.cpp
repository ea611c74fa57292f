#include "widgets/latexs.h"

#include <QPainter>

QString LatexSyntax::defaultPattern()
{
    return QStringLiteral(R"((\$\$[\s\S]+?\$\$)|(\$.+?\$)|(\\\[[\s\S]+?\\\])|(\\\(.+?\\\)))");
}

LatexSyntax::LatexSyntax(const QString &pattern)
    : m_pattern(pattern, QRegularExpression::MultilineOption)
    , m_defaultPattern(pattern == defaultPattern())
{
}

std::optional<MarkdownElement> LatexSyntax::tryMatch(const QString &text, int pos, int *length) const
{
    const QChar c = text.at(pos);
    if (c != '$' && c != '\\')
        return std::nullopt;
    const auto match = m_pattern.match(text, pos, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch())
        return std::nullopt;
    auto element = onMatch(match.captured(0));
    if (element && length)
        *length = match.capturedLength(0);
    return element;
}

LatexSyntax::Finder::Finder(const LatexSyntax &syntax, const QString &text)
    : m_syntax(syntax)
    , m_text(text)
    , m_defaultPattern(syntax.m_defaultPattern)
{
}

int LatexSyntax::Finder::NextOf::at(const QString &text, int start)
{
    // The answer for an earlier start still holds when it lies at or after this
    // one (or there was none): nothing matched between the two starts.
    if (found == -2 || start < from || (found >= 0 && found < start))
        found = start >= text.size() ? -1 : int(text.indexOf(needle, start));
    from = start;
    return found;
}

// The end of the default pattern's match at pos, as the regular expression
// would find it: the shortest run to the first closer that leaves at least one
// character of content, and for "$" and "\(" no line break before it.
std::optional<int> LatexSyntax::Finder::matchEnd(int pos)
{
    const int n = int(m_text.size());
    const QChar c = m_text.at(pos);
    const QChar next = pos + 1 < n ? m_text.at(pos + 1) : QChar();
    const auto noBreakBefore = [&](int from, int end) {
        const int brk = m_lineBreak.at(m_text, from);
        return brk < 0 || brk >= end;
    };
    if (c == '$') {
        if (next == '$') {
            if (const int close = m_displayDollars.at(m_text, pos + 3); close >= 0)
                return close + 2;
        }
        if (const int close = m_dollar.at(m_text, pos + 2); close >= 0 && noBreakBefore(pos + 1, close))
            return close + 1;
        return std::nullopt;
    }
    if (c != '\\')
        return std::nullopt;
    if (next == '[') {
        if (const int close = m_closeSquare.at(m_text, pos + 3); close >= 0)
            return close + 2;
    } else if (next == '(') {
        if (const int close = m_closeParen.at(m_text, pos + 3); close >= 0 && noBreakBefore(pos + 2, close))
            return close + 2;
    }
    return std::nullopt;
}

std::optional<MarkdownElement> LatexSyntax::Finder::tryMatch(int pos, int *length)
{
    if (!m_defaultPattern)
        return m_syntax.tryMatch(m_text, pos, length);
    const auto end = matchEnd(pos);
    if (!end)
        return std::nullopt;
    auto element = onMatch(m_text.mid(pos, *end - pos));
    if (element && length)
        *length = *end - pos;
    return element;
}

std::optional<MarkdownElement> LatexSyntax::onMatch(const QString &m)
{
    QString content;
    bool isInline = true;
    if (m.startsWith("$$") && m.endsWith("$$") && m != "$$") {
        if (m.size() < 4)
            return std::nullopt; // "$$$": the two delimiters share a sign
        content = m.mid(2, m.size() - 4);
        isInline = false;
    } else if (m.startsWith('$') && m.endsWith('$') && m != "$") {
        content = m.mid(1, m.size() - 2);
    } else if (m.startsWith("\\[") && m.endsWith("\\]") && m != "\\[\\]") {
        content = m.mid(2, m.size() - 4);
        isInline = false;
    } else if (m.startsWith("\\(") && m.endsWith("\\)") && m != "\\(\\)") {
        content = m.mid(2, m.size() - 4);
    }
    MarkdownElement element;
    element.tag = QStringLiteral("latex");
    element.textContent = m;
    element.attributes.insert(QStringLiteral("content"), content);
    element.attributes.insert(QStringLiteral("isInline"), isInline ? QStringLiteral("true") : QStringLiteral("false"));
    return element;
}

QSizeF LatexRendering::size(double availableWidth) const
{
    QSizeF inner;
    if (box)
        inner = QSizeF(std::ceil(box->width) + 2, std::ceil(box->height()) + 2);
    else
        inner = QSizeF(QFontMetricsF(font).horizontalAdvance(fallbackText) + 1, QFontMetricsF(font).height());
    if (isInline)
        return inner;
    return QSizeF(std::max(availableWidth, inner.width()), inner.height() + 2 * LatexNode::displayMargin);
}

void LatexRendering::draw(QPainter *painter, const QRectF &rect) const
{
    QRectF inner = rect;
    if (!isInline)
        inner.adjust(0, LatexNode::displayMargin, 0, -LatexNode::displayMargin);
    if (!box) {
        painter->save();
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, fallbackText);
        painter->restore();
        return;
    }
    const double x = inner.left() + (inner.width() - box->width) / 2;
    const double y = inner.top() + (inner.height() - box->height()) / 2 + box->ascent;
    box->draw(painter, QPointF(x, y), color);
}

LatexNode::LatexNode(QMap<QString, QString> attributes, QString textContent, MarkdownStyle config)
    : m_attributes(std::move(attributes))
    , m_textContent(std::move(textContent))
    , m_config(std::move(config))
{
}

void LatexNode::setParentStyle(const QFont &font, const QColor &color)
{
    m_parentFont = font;
    m_parentColor = color;
}

bool LatexNode::isInline() const { return m_attributes.value(QStringLiteral("isInline")) == QLatin1String("true"); }

QString LatexNode::content() const { return m_attributes.value(QStringLiteral("content")); }

LatexRendering LatexNode::build() const
{
    LatexRendering r;
    r.isInline = isInline();
    r.font = m_parentFont.value_or(m_config.paragraphFont);
    QString error;
    r.box = TexTypesetter::typeset(content(), r.font, &error);
    if (r.box) {
        r.color = m_config.dark ? QColor(Qt::white) : QColor(Qt::black);
    } else {
        r.fallbackText = m_textContent;
        r.color = QColor(0xFFF44336);
    }
    return r;
}

std::shared_ptr<LatexNode> latexGenerator(const MarkdownElement &element, const MarkdownStyle &config)
{
    return std::make_shared<LatexNode>(element.attributes, element.textContent, config);
}
