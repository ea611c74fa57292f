#include "engine/allocator_policy.h"

#include <QtGlobal>

#include <malloc.h>

namespace engine {

void useAllocatorPolicy()
{
    // A dozen threads that each allocate a little (the pool's, the network's, the
    // fonts') would each get an arena of their own, mostly empty; two serve them
    // all, since no thread here allocates much at once.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
    // Blocks of a mebibyte and more are mapped on their own, and so grow by being
    // remapped, never copied. Left to itself the allocator raises that threshold to
    // the largest block freed (a file just read: up to 32 MiB); a text of megabytes
    // going into an editor then has its buffers copied as they grow, 10 to 30 ms at
    // a time in the UI thread.
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

} // namespace engine
