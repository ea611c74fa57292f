#pragma once
// File writing shared by the helper configuration writers.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace CoreFiles {

// Replaces the file atomically (temporary file in the same folder, flushed, renamed)
// with the given mode; raises std::runtime_error with the reason on failure.
void writeAtomic(const QString &path, const QByteArray &data, unsigned mode = 0600);

// writeAtomic to path; when that fails, to fallbackPath (its failure is raised). Answers the path written.
QString writeWithFallback(const QString &path, const QString &fallbackPath, const QByteArray &data);

// The host's SM4 text form of plainText, or a null text when the cipher did not answer with one.
QCoro::Task<QString> encipher(QString plainText, QString password);

// Unpacks a ZIP archive under destDir in archive order; an entry whose name would
// land outside destDir is skipped with one printed line. Raises std::runtime_error.
void unzipInto(const QByteArray &archive, const QString &destDir);

// The data folder, without a trailing separator.
QString dataDir();

} // namespace CoreFiles
