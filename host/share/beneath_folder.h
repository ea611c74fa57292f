#pragma once
// A folder held open by descriptor, and every path below it resolved beneath
// that descriptor at the moment of use, through no symbolic link: a link moved
// into place after a path was checked leads nowhere, and ".." never leaves.
#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>

#include <sys/stat.h>

namespace share {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// The folder an entry is in, opened beneath the root, and the entry's name in it.
struct EntryAt {
    Fd folder;
    QByteArray name;
};

// A file written under a scratch name that no listing shows, in a folder held by
// descriptor, and put in place under its own name only when complete; dropped
// unless committed.
class ScratchFile {
public:
    ScratchFile(EntryAt at) : m_at(std::move(at)) {}
    ~ScratchFile() { cancel(); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    bool open();
    bool write(const char *data, qint64 size);
    bool commit();
    void cancel();
    int folder() const { return m_at.folder.get(); }
    const QByteArray &name() const { return m_at.name; }

private:
    EntryAt m_at;
    QByteArray m_scratch;
    Fd m_out;
};

// The entries of an open folder, by name, without "." and "..".
QByteArrayList entryNamesIn(int folder);
// A sibling name of name that no listing shows.
QByteArray scratchNameFor(const QByteArray &name);

class BeneathFolder {
public:
    bool open(const QString &path);
    void close() { m_root = Fd(); }
    bool isOpen() const { return m_root.valid(); }
    int rootFd() const { return m_root.get(); }

    // relative: a path below the folder ("a/b", no leading "/"), the empty text
    // for the folder itself. Opens it with flags (O_NOFOLLOW and O_CLOEXEC are
    // added); an invalid Fd with errno set when it cannot be reached beneath.
    Fd openBeneath(const QString &relative, int flags, mode_t mode = 0) const;
    // The folder holding relative; none (errno set) for the folder itself or
    // when its folder cannot be reached beneath.
    std::optional<EntryAt> entry(const QString &relative) const;
    // lstat of relative, beneath the folder.
    bool stat(const QString &relative, struct stat &st) const;

    // Opens path beneath folder: with openat2 where the kernel has it, else one
    // openat with O_NOFOLLOW for each step.
    static Fd openAt(int folder, const QByteArray &path, int flags, mode_t mode = 0);
    // Lets tests take the step-by-step way that kernels without openat2 need.
    static void useOpenat2(bool use);

private:
    Fd m_root;
};

} // namespace share
