#include "platform/memory.h"

namespace quorvin::platform::memory {

// The C run-time's malloc takes from the process heap, which all threads
// share: there are no arenas to keep down.
void configure_allocator() {}

}  // namespace quorvin::platform::memory
