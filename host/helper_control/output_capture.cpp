#include "host/helper_control/output_capture.h"
#include "host/log_categories.h"

#include <QDebug>

#include <cerrno>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Stream {
    int fd;
    const char *name;
    std::string pending;
};

void emitLine(const QString &key, const Stream &stream, const std::string &text)
{
    if (!text.empty())
        qCInfo(lcHostHelper).noquote() << QStringLiteral("%1 %2: %3").arg(key, QLatin1String(stream.name), QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void consume(const QString &key, Stream &stream, const char *data, size_t n)
{
    stream.pending.append(data, n);
    size_t start = 0;
    for (;;) {
        const size_t nl = stream.pending.find('\n', start);
        if (nl == std::string::npos)
            break;
        emitLine(key, stream, stream.pending.substr(start, nl - start));
        start = nl + 1;
    }
    stream.pending.erase(0, start);
    while (stream.pending.size() >= size_t(OutputCapture::kChunk)) {
        emitLine(key, stream, stream.pending.substr(0, OutputCapture::kChunk));
        stream.pending.erase(0, OutputCapture::kChunk);
    }
}

void run(int outFd, int errFd, QString key)
{
    Stream streams[2] = {{outFd, "stdout", {}}, {errFd, "stderr", {}}};
    char buf[OutputCapture::kChunk];
    int open = 2;
    while (open > 0) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i)
            fds[i] = {streams[i].fd, POLLIN, 0};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(streams[i].fd, buf, sizeof buf);
            if (n > 0) {
                consume(key, streams[i], buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                emitLine(key, streams[i], streams[i].pending);
                streams[i].pending.clear();
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (Stream &stream : streams)
        if (stream.fd >= 0)
            ::close(stream.fd);
}

} // namespace

void OutputCapture::start(int stdoutFd, int stderrFd, const QString &processKey)
{
    std::thread(run, stdoutFd, stderrFd, processKey).detach();
}
