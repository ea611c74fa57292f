#pragma once
// Texts of a given size for the benchmarks' documents.
#include <QString>

namespace bench {

// piece repeated up to the size, cut there.
inline QString repeated(const QString &piece, int kilobytes)
{
    const int size = kilobytes * 1024;
    QString out;
    while (out.size() < size)
        out += piece;
    out.truncate(size);
    return out;
}

} // namespace bench
