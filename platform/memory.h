// How the C library's allocator serves the program's threads. One
// implementation per platform (posix/, win32/).
#pragma once

namespace quorvin::platform::memory {

// Call first in main, before any thread starts. Keeps what a burst of
// connections took (one short thread each) from staying with the process
// once the burst has ended. glibc's malloc gives threads that meet a busy
// arena arenas of their own, several per core (mallopt(3)), and keeps them
// and their free memory for the life of the process; and large request
// bodies, freed among small blocks still in use, leave free pages that
// cannot be given back. So the threads share at most two arenas, and blocks
// of 32 KiB and more come from mappings of their own, which a free gives
// back at once. Scans, whose blocks are small, take nothing from mappings.
// Nothing to do where the allocator has no such arenas (Windows' process
// heap).
void configure_allocator();

}  // namespace quorvin::platform::memory
