// Formulas of remote documents through the TeX parser: a node tree or an error, never a crash.
#include "widgets/latex_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto node = TexParser::parse(source, &error);
    if (!node && error.isEmpty())
        std::abort();
    return 0;
}
