#pragma once
// Files at fixed names in folders every user can write (/tmp): a link, or a file
// of another user, planted in their place is never ours. Header-only, so the
// helper stand-in shares it without linking the engine.
#include "engine/export.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

inline bool ownedByUsOrRoot(const struct stat &st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// Of this type (S_IFREG, S_IFIFO) and ours or root's.
inline bool isOwnedFile(const struct stat &st, mode_t type) { return (st.st_mode & S_IFMT) == type && ownedByUsOrRoot(st); }

// A file with a second name may be another file of ours that someone linked in
// where fs.protected_hardlinks is off: writing it writes that file.
inline bool hasOneName(const struct stat &st) { return st.st_nlink == 1; }

// open(2) that follows no link in the last step and answers -1 unless what it
// opened is a regular file of ours or root's with no other name. O_TRUNC is
// applied only once that is known, so another file is never cut short.
inline int openOwnedRegularFile(const char *path, int flags, mode_t mode = 0644)
{
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !isOwnedFile(st, S_IFREG) || !hasOneName(st) || ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace engine

QUORVIX_ENGINE_API_END
