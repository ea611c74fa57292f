#include "host/share/beneath_folder.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

#include <atomic>
#include <cerrno>

#include <dirent.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace share {

namespace {
std::atomic_bool g_openat2{true};

// The path's steps; none when one would climb ("..").
std::optional<QByteArrayList> stepsOf(const QByteArray &path)
{
    QByteArrayList steps;
    for (const QByteArray &step : path.split('/')) {
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..")
            return std::nullopt;
        steps.append(step);
    }
    return steps;
}
} // namespace

Fd &Fd::operator=(Fd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void BeneathFolder::useOpenat2(bool use) { g_openat2 = use; }

Fd BeneathFolder::openAt(int folder, const QByteArray &path, int flags, mode_t mode)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!(flags & O_CREAT))
        mode = 0; // openat2 refuses a mode it does not use
    const QByteArray target = path.isEmpty() ? QByteArray(".") : path;
    if (g_openat2) {
        open_how how{};
        how.flags = quint64(flags);
        how.mode = mode;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd;
        do {
            fd = int(::syscall(SYS_openat2, folder, target.constData(), &how, sizeof how));
        } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
        if (fd >= 0 || errno != ENOSYS)
            return Fd(fd);
        g_openat2 = false;
    }
    const std::optional<QByteArrayList> steps = stepsOf(target);
    if (!steps) {
        errno = EXDEV;
        return Fd();
    }
    if (steps->isEmpty())
        return Fd(::openat(folder, ".", flags, mode));
    Fd current;
    for (qsizetype i = 0; i + 1 < steps->size(); ++i) {
        Fd next(::openat(current.valid() ? current.get() : folder, steps->at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return Fd();
        current = std::move(next);
    }
    return Fd(::openat(current.valid() ? current.get() : folder, steps->last().constData(), flags, mode));
}

bool BeneathFolder::open(const QString &path)
{
    m_root = Fd(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return m_root.valid();
}

Fd BeneathFolder::openBeneath(const QString &relative, int flags, mode_t mode) const
{
    return openAt(m_root.get(), QFile::encodeName(relative), flags, mode);
}

std::optional<EntryAt> BeneathFolder::entry(const QString &relative) const
{
    const QByteArray path = QFile::encodeName(relative);
    const qsizetype slash = path.lastIndexOf('/');
    EntryAt at{Fd(), slash < 0 ? path : path.mid(slash + 1)};
    if (at.name.isEmpty() || at.name == "." || at.name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    at.folder = openAt(m_root.get(), slash < 0 ? QByteArray() : path.left(slash), O_PATH | O_DIRECTORY);
    if (!at.folder.valid())
        return std::nullopt;
    return at;
}

bool BeneathFolder::stat(const QString &relative, struct stat &st) const
{
    if (relative.isEmpty())
        return ::fstat(m_root.get(), &st) == 0;
    const std::optional<EntryAt> at = entry(relative);
    return at && ::fstatat(at->folder.get(), at->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

QByteArrayList entryNamesIn(int folder)
{
    QByteArrayList names;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray scratchNameFor(const QByteArray &name)
{
    return '.' + name.left(200) + ".part-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

bool ScratchFile::open()
{
    m_scratch = scratchNameFor(m_at.name);
    m_out = Fd(::openat(m_at.folder.get(), m_scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!m_out.valid())
        m_scratch.clear();
    return m_out.valid();
}

bool ScratchFile::write(const char *data, qint64 size)
{
    while (size > 0 && m_out.valid()) {
        const ssize_t n = ::write(m_out.get(), data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return size == 0;
}

bool ScratchFile::commit()
{
    if (!m_out.valid())
        return false;
    const bool written = ::fsync(m_out.get()) == 0 && ::close(m_out.release()) == 0;
    if (!written || ::renameat(m_at.folder.get(), m_scratch.constData(), m_at.folder.get(), m_at.name.constData()) != 0) {
        cancel();
        return false;
    }
    m_scratch.clear();
    return true;
}

void ScratchFile::cancel()
{
    m_out = Fd();
    if (!m_scratch.isEmpty())
        ::unlinkat(m_at.folder.get(), m_scratch.constData(), 0);
    m_scratch.clear();
}

} // namespace share
