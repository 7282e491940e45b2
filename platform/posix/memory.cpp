#include "platform/memory.h"

#include <malloc.h>

namespace quorvin::platform::memory {

// Two: the main thread's arena and one for the connection threads, which
// spend most of their time waiting on sockets, not in malloc.
void share_allocator_arenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace quorvin::platform::memory
