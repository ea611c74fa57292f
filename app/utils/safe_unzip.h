#pragma once
// Extraction of a downloaded ZIP archive into a folder, refusing any archive
// that could write outside it or fill the disk: every entry is checked before
// the first byte is written. The work is done in slices on the event loop.
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace SafeUnzip {

struct Limits {
    qint64 maxEntries = 10000;
    qint64 maxTotalBytes = qint64(2) << 30;  // 2 GiB unpacked, all entries together
};

// Unpacks zipPath into folder (existing files of the same names are replaced) and
// answers the files written. Raises std::runtime_error before anything is written
// for an archive that cannot be read or holds an entry that is absolute, climbs
// out with "..", is a link or a device, is enciphered, would replace the archive
// itself, or sizes the archive past the limits. An entry whose bytes turn out
// damaged or longer than declared, or a link met on the way, stops the extraction
// with the error; that entry is not written.
QCoro::Task<QStringList> extractInto(QString zipPath, QString folder, Limits limits = {});

} // namespace SafeUnzip
