#include "platform/memory.h"

#include <malloc.h>

namespace quorvin::platform::memory {

// Two arenas: the main thread's and one for the connection threads, which
// spend most of their time waiting on sockets, not in malloc.
void configure_allocator() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

void give_back_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace quorvin::platform::memory
