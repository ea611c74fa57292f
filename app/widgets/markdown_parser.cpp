#include "widgets/markdown_parser.h"

#include <QHash>
#include <QRegularExpression>
#include <md4c.h>

namespace {

QString decodeEntity(const QString &entity)
{
    static const QHash<QString, QString> named = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
        {"&nbsp;", QString(QChar(0xA0))}, {"&copy;", QString(QChar(0xA9))}, {"&reg;", QString(QChar(0xAE))},
        {"&trade;", QString(QChar(0x2122))}, {"&mdash;", QString(QChar(0x2014))},
        {"&ndash;", QString(QChar(0x2013))}, {"&hellip;", QString(QChar(0x2026))},
        {"&times;", QString(QChar(0xD7))}, {"&middot;", QString(QChar(0xB7))}};
    if (const auto it = named.constFind(entity); it != named.constEnd())
        return *it;
    if (entity.startsWith("&#")) {
        bool ok = false;
        const QString digits = entity.mid(2, entity.size() - 3);
        const uint cp = (digits.startsWith('x') || digits.startsWith('X')) ? digits.mid(1).toUInt(&ok, 16)
                                                                            : digits.toUInt(&ok, 10);
        // Our formula markers are private-use characters: a reference to one must
        // not pose as a marker, in text or in an address. Surrogates are no
        // characters at all.
        const bool marker = cp == MarkdownParser::markerOpen || cp == MarkdownParser::markerClose;
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        if (ok && cp > 0 && cp <= 0x10FFFF && !marker && !surrogate) {
            const char32_t c = cp;
            return QString::fromUcs4(&c, 1);
        }
        return QString(QChar(0xFFFD));
    }
    return entity;
}

QString attributeText(const MD_ATTRIBUTE &attr)
{
    if (!attr.text || attr.size == 0)
        return {};
    if (!attr.substr_offsets)
        return QString::fromUtf8(attr.text, attr.size);
    QString out;
    for (int i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        const auto begin = attr.substr_offsets[i];
        const auto end = attr.substr_offsets[i + 1];
        const QString piece = QString::fromUtf8(attr.text + begin, end - begin);
        switch (attr.substr_types[i]) {
        case MD_TEXT_ENTITY: out += decodeEntity(piece); break;
        case MD_TEXT_NULLCHAR: out += QChar(0xFFFD); break;
        default: out += piece; break;
        }
    }
    return out;
}

class Builder {
public:
    explicit Builder(MarkdownDocument &doc) : m_doc(doc) {}

    // The formula a marker's index names, or nothing when the index does not
    // parse or is out of range.
    const MarkdownElement *formulaAt(const QString &index) const
    {
        bool ok = false;
        const int i = index.toInt(&ok);
        return ok && i >= 0 && i < int(m_doc.formulas.size()) ? &m_doc.formulas[std::size_t(i)] : nullptr;
    }

    QString formulaSource(const QString &index) const
    {
        const MarkdownElement *formula = formulaAt(index);
        return formula ? formula->textContent : QString();
    }

    // A marker that ended up in code or an address stands for its source again.
    QString restoreMarkers(const QString &text) const
    {
        if (!text.contains(QChar(MarkdownParser::markerOpen)))
            return text;
        QString out;
        int i = 0;
        while (i < text.size()) {
            const int open = text.indexOf(QChar(MarkdownParser::markerOpen), i);
            const int close = open < 0 ? -1 : text.indexOf(QChar(MarkdownParser::markerClose), open);
            if (close < 0) {
                out += text.mid(i);
                break;
            }
            out += text.mid(i, open - i);
            out += formulaSource(text.mid(open + 1, close - open - 1));
            i = close + 1;
        }
        return out;
    }

    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        if (m_implicitParagraph) {
            m_inlines = nullptr;
            m_implicitParagraph = false;
        }
        // Quotes and lists nested deeper than the limit add no level of their own:
        // their blocks join the deepest level, so a hostile document cannot make a
        // tree that the view's recursion would overflow the stack on.
        if (isContainer(type) && m_stack.size() >= kMaxNesting) {
            ++m_flattened;
            return 0;
        }
        switch (type) {
        case MD_BLOCK_DOC: return 0;
        case MD_BLOCK_QUOTE: push(MarkdownBlock::Kind::Quote); break;
        case MD_BLOCK_UL: {
            auto &b = push(MarkdownBlock::Kind::List);
            b.tight = static_cast<MD_BLOCK_UL_DETAIL *>(detail)->is_tight;
            break;
        }
        case MD_BLOCK_OL: {
            auto *d = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            auto &b = push(MarkdownBlock::Kind::List);
            b.ordered = true;
            b.start = int(d->start);
            b.tight = d->is_tight;
            break;
        }
        case MD_BLOCK_LI: {
            auto *d = static_cast<MD_BLOCK_LI_DETAIL *>(detail);
            auto &b = push(MarkdownBlock::Kind::ListItem);
            b.task = d->is_task;
            b.checked = d->is_task && (d->task_mark == 'x' || d->task_mark == 'X');
            break;
        }
        case MD_BLOCK_HR: push(MarkdownBlock::Kind::Rule); break;
        case MD_BLOCK_H: {
            auto &b = push(MarkdownBlock::Kind::Heading);
            b.level = int(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level);
            m_inlines = &b.inlines;
            break;
        }
        case MD_BLOCK_CODE: {
            auto &b = push(MarkdownBlock::Kind::Code);
            b.language = attributeText(static_cast<MD_BLOCK_CODE_DETAIL *>(detail)->lang);
            m_inCode = true;
            break;
        }
        case MD_BLOCK_HTML:
            push(MarkdownBlock::Kind::Html);
            m_inHtml = true;
            break;
        case MD_BLOCK_P: {
            auto &b = push(MarkdownBlock::Kind::Paragraph);
            m_inlines = &b.inlines;
            break;
        }
        case MD_BLOCK_TABLE: {
            auto &b = push(MarkdownBlock::Kind::Table);
            b.headerRows = int(static_cast<MD_BLOCK_TABLE_DETAIL *>(detail)->head_row_count);
            break;
        }
        case MD_BLOCK_THEAD: case MD_BLOCK_TBODY: break;
        case MD_BLOCK_TR:
            m_stack.back()->rows.emplace_back();
            break;
        case MD_BLOCK_TH: case MD_BLOCK_TD: {
            MarkdownBlock *table = m_stack.back();
            auto &row = table->rows.back();
            row.emplace_back();
            if (table->rows.size() == 1) {
                const auto align = static_cast<MD_BLOCK_TD_DETAIL *>(detail)->align;
                table->alignments.push_back(align == MD_ALIGN_CENTER ? Qt::AlignHCenter
                                            : align == MD_ALIGN_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
            }
            m_inlines = &row.back();
            break;
        }
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type)
    {
        if (m_implicitParagraph) {
            m_inlines = nullptr;
            m_implicitParagraph = false;
        }
        if (isContainer(type) && m_flattened > 0) {
            --m_flattened;
            return 0;
        }
        switch (type) {
        case MD_BLOCK_DOC: case MD_BLOCK_THEAD: case MD_BLOCK_TBODY: case MD_BLOCK_TR: return 0;
        case MD_BLOCK_TH: case MD_BLOCK_TD: m_inlines = nullptr; return 0;
        case MD_BLOCK_CODE: {
            MarkdownBlock *b = m_stack.back();
            if (b->code.endsWith('\n'))
                b->code.chop(1);
            b->code = restoreMarkers(b->code);
            m_inCode = false;
            break;
        }
        case MD_BLOCK_HTML:
            m_stack.back()->code = restoreMarkers(m_stack.back()->code);
            m_inHtml = false;
            break;
        case MD_BLOCK_H: case MD_BLOCK_P: m_inlines = nullptr; break;
        default: break;
        }
        m_stack.pop_back();
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        switch (type) {
        case MD_SPAN_EM: ++m_italic; break;
        case MD_SPAN_STRONG: ++m_bold; break;
        case MD_SPAN_DEL: ++m_strike; break;
        case MD_SPAN_U: ++m_underline; break;
        case MD_SPAN_CODE: ++m_code; break;
        case MD_SPAN_A:
            m_links.push_back(restoreMarkers(attributeText(static_cast<MD_SPAN_A_DETAIL *>(detail)->href)));
            break;
        case MD_SPAN_IMG:
            if (m_image++ == 0) {
                m_imageSrc = restoreMarkers(attributeText(static_cast<MD_SPAN_IMG_DETAIL *>(detail)->src));
                m_imageAlt.clear();
            }
            break;
        default: break;
        }
        return 0;
    }

    // md4c 0.4.8 can close a span it never opened ("![]([)]()" closes a link), so
    // a close without its open changes nothing.
    static void close(int &depth)
    {
        if (depth > 0)
            --depth;
    }

    int leaveSpan(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM: close(m_italic); break;
        case MD_SPAN_STRONG: close(m_bold); break;
        case MD_SPAN_DEL: close(m_strike); break;
        case MD_SPAN_U: close(m_underline); break;
        case MD_SPAN_CODE: close(m_code); break;
        case MD_SPAN_A:
            if (!m_links.empty())
                m_links.pop_back();
            break;
        case MD_SPAN_IMG:
            if (m_image > 0 && --m_image == 0) {
                MarkdownInline run = styled(MarkdownInline::Kind::Image);
                run.text = restoreMarkers(m_imageAlt);
                run.href = m_imageSrc;
                add(run);
            }
            break;
        default: break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size)
    {
        QString piece = QString::fromUtf8(data, size);
        if (type == MD_TEXT_NULLCHAR)
            piece = QString(QChar(0xFFFD));
        else if (type == MD_TEXT_ENTITY)
            piece = decodeEntity(piece);
        if (m_inCode || m_inHtml) {
            m_stack.back()->code += piece;
            return 0;
        }
        if (m_image > 0) {
            if (type != MD_TEXT_HTML)
                m_imageAlt += type == MD_TEXT_SOFTBR || type == MD_TEXT_BR ? QStringLiteral(" ") : piece;
            return 0;
        }
        switch (type) {
        case MD_TEXT_BR: add(styled(MarkdownInline::Kind::HardBreak)); return 0;
        case MD_TEXT_SOFTBR: add(styled(MarkdownInline::Kind::SoftBreak)); return 0;
        case MD_TEXT_HTML: {
            static const QRegularExpression br(QStringLiteral(R"(^<br\s*/?>$)"), QRegularExpression::CaseInsensitiveOption);
            if (br.match(piece).hasMatch())
                add(styled(MarkdownInline::Kind::HardBreak));
            return 0;
        }
        case MD_TEXT_CODE: {
            MarkdownInline run = styled(MarkdownInline::Kind::Code);
            run.text = restoreMarkers(piece);
            add(run);
            return 0;
        }
        default: break;
        }
        addTextWithFormulas(piece);
        return 0;
    }

private:
    static constexpr size_t kMaxNesting = 32;

    static bool isContainer(MD_BLOCKTYPE type)
    {
        return type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL || type == MD_BLOCK_LI;
    }

    MarkdownBlock &push(MarkdownBlock::Kind kind)
    {
        auto &siblings = m_stack.empty() ? m_doc.blocks : m_stack.back()->children;
        siblings.emplace_back();
        siblings.back().kind = kind;
        m_stack.push_back(&siblings.back());
        return siblings.back();
    }

    MarkdownInline styled(MarkdownInline::Kind kind) const
    {
        MarkdownInline run;
        run.kind = kind;
        run.bold = m_bold > 0;
        run.italic = m_italic > 0;
        run.strike = m_strike > 0;
        run.underline = m_underline > 0;
        if (!m_links.empty())
            run.href = m_links.back();
        return run;
    }

    void add(const MarkdownInline &run)
    {
        if (!m_inlines) {
            // Text straight inside a list item of a tight list: a paragraph of its own.
            if (m_stack.empty())
                return;
            auto &siblings = m_stack.back()->children;
            siblings.emplace_back();
            siblings.back().kind = MarkdownBlock::Kind::Paragraph;
            m_inlines = &siblings.back().inlines;
            m_implicitParagraph = true;
        }
        if (!m_inlines->empty() && run.kind == m_inlines->back().kind
            && (run.kind == MarkdownInline::Kind::Text || run.kind == MarkdownInline::Kind::Code)) {
            const MarkdownInline &last = m_inlines->back();
            if (last.bold == run.bold && last.italic == run.italic && last.strike == run.strike
                && last.underline == run.underline && last.href == run.href) {
                m_inlines->back().text += run.text;
                return;
            }
        }
        m_inlines->push_back(run);
    }

    void addTextWithFormulas(const QString &piece)
    {
        int i = 0;
        while (i < piece.size()) {
            const int open = piece.indexOf(QChar(MarkdownParser::markerOpen), i);
            const int close = open < 0 ? -1 : piece.indexOf(QChar(MarkdownParser::markerClose), open);
            if (close < 0) {
                MarkdownInline run = styled(MarkdownInline::Kind::Text);
                run.text = piece.mid(i);
                add(run);
                return;
            }
            if (open > i) {
                MarkdownInline run = styled(MarkdownInline::Kind::Text);
                run.text = piece.mid(i, open - i);
                add(run);
            }
            if (const MarkdownElement *formula = formulaAt(piece.mid(open + 1, close - open - 1))) {
                MarkdownInline run = styled(MarkdownInline::Kind::Latex);
                run.latex = int(formula - m_doc.formulas.data());
                run.text = formula->textContent;
                add(run);
            }
            i = close + 1;
        }
    }

    MarkdownDocument &m_doc;
    std::vector<MarkdownBlock *> m_stack;
    int m_flattened = 0;  // quotes and lists open beyond kMaxNesting
    MarkdownInlines *m_inlines = nullptr;
    bool m_implicitParagraph = false;
    bool m_inCode = false;
    bool m_inHtml = false;
    int m_bold = 0, m_italic = 0, m_strike = 0, m_underline = 0, m_code = 0, m_image = 0;
    std::vector<QString> m_links;
    QString m_imageSrc;
    QString m_imageAlt;
};

} // namespace

MarkdownDocument MarkdownParser::parse(const QString &markdown, const LatexSyntax &latex)
{
    MarkdownDocument doc;
    QString source = markdown;
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The markers are ours: private-use characters of the input cannot pose as them.
    source.replace(QChar(markerOpen), QChar(0xFFFD));
    source.replace(QChar(markerClose), QChar(0xFFFD));
    const QByteArray utf8 = protectFormulas(source, latex, &doc.formulas).toUtf8();

    Builder builder(doc);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = [](MD_BLOCKTYPE t, void *d, void *u) { return static_cast<Builder *>(u)->enterBlock(t, d); };
    parser.leave_block = [](MD_BLOCKTYPE t, void *, void *u) { return static_cast<Builder *>(u)->leaveBlock(t); };
    parser.enter_span = [](MD_SPANTYPE t, void *d, void *u) { return static_cast<Builder *>(u)->enterSpan(t, d); };
    parser.leave_span = [](MD_SPANTYPE t, void *, void *u) { return static_cast<Builder *>(u)->leaveSpan(t); };
    parser.text = [](MD_TEXTTYPE t, const MD_CHAR *s, MD_SIZE n, void *u) {
        return static_cast<Builder *>(u)->text(t, s, n);
    };
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder);
    return doc;
}
