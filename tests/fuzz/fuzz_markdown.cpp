// Remote help documents through the Markdown parser (formulas included) and
// their formulas through the TeX parser.
#include "widgets/markdown_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)MarkdownParser::parse(text);
    return 0;
}
