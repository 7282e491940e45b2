// Threads with a chosen stack size, so that a thousand open connections,
// each with a thread of its own, stay cheap.
#pragma once

#include <cstddef>

namespace quorvin::platform {

// Starts a detached thread that runs `entry(context)`, with `stack_size`
// bytes of stack (rounded up as the system requires). Returns false, and
// runs nothing, when the system cannot create the thread.
bool start_detached_thread(void (*entry)(void*), void* context, std::size_t stack_size);

}  // namespace quorvin::platform
