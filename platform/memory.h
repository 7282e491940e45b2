// How the C library's allocator serves the program's threads. One
// implementation per platform (posix/, win32/).
#pragma once

namespace quorvin::platform::memory {

// Call first in main, before any thread starts. Keeps what a burst of
// connections took (one short thread each) from staying with the process
// once the burst has ended: glibc's malloc gives threads that meet a busy
// arena arenas of their own, several per core (mallopt(3)), and keeps them
// and their free memory for the life of the process. So the threads share
// at most two arenas. Blocks up to 256 KiB (a large form body and its
// text) come from the arenas, not from mappings of their own, and an arena
// keeps up to 2 MiB free at its top, so that such a request does not map,
// fault in and unmap its memory each time; give_back_free_memory() returns
// what is left free once the connections have ended. Nothing to do where
// the allocator has no such arenas (Windows' process heap).
void configure_allocator();

// Gives the system back the free pages the allocator holds (all of them,
// not only those at the top of an arena). It walks every free block, so
// call it when a load has ended, not per request.
void give_back_free_memory();

}  // namespace quorvin::platform::memory
