#include "platform/memory.h"

#include <malloc.h>

namespace quorvin::platform::memory {

// Two arenas: the main thread's and one for the connection threads, which
// spend most of their time waiting on sockets, not in malloc.
void configure_allocator() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024);
#endif
}

}  // namespace quorvin::platform::memory
