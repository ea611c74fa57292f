// The Markdown view's formula path: the scan that takes TeX formulas out of the
// source before md4c sees it, and the restore that puts a formula's source back
// where its marker ended up in code, an address or an image's text (md4c
// decodes entities there, so a document can forge a marker). Each marker read
// back must name a formula that exists.
#include "fuzz_support.h"
#include "widgets/markdown_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietQtMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const LatexSyntax syntax;
    std::vector<MarkdownElement> formulas;
    const QString protectedText = MarkdownParser::protectFormulas(text, syntax, &formulas);
    // Every formula taken out left one marker behind.
    check(protectedText.count(QChar(MarkdownParser::markerOpen)) >= qsizetype(formulas.size()));
    (void)MarkdownParser::parse(text, syntax);
    return 0;
}
