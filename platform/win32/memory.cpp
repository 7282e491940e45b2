#include "platform/memory.h"

namespace quorvin::platform::memory {

// The C run-time's malloc takes from the process heap, which all threads
// share and which gives back what it no longer needs itself: there are no
// arenas to keep down.
void configure_allocator() {}

void give_back_free_memory() {}

}  // namespace quorvin::platform::memory
