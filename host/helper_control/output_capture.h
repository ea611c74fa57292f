#pragma once
// Logs a child's standard output and error as they arrive, line by line and in
// chunks of at most kChunk bytes, so a chatty child never grows our memory.
#include <QString>

namespace OutputCapture {
constexpr int kChunk = 4096;
// Takes ownership of both descriptors; reads them on a thread of its own until both close.
void start(int stdoutFd, int stderrFd, const QString &processKey);
} // namespace OutputCapture
