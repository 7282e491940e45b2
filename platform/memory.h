// How the C library's allocator serves the program's threads. One
// implementation per platform (posix/, win32/).
#pragma once

namespace quorvin::platform::memory {

// Call first in main, before any thread starts. The scan server runs one
// short thread per connection; glibc's malloc gives threads that meet a
// busy arena new arenas of their own, several per core (mallopt(3)), and keeps
// them, and what they hold, for the life of the process. This keeps the
// arenas to a few, so that memory taken under a burst of connections is
// given back to the few shared ones and reused. Nothing to do where the
// allocator has no such arenas (Windows' process heap).
void share_allocator_arenas();

}  // namespace quorvin::platform::memory
