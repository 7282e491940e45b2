// A hint to the processor, for a thread that spins while it waits for
// another: the pause instruction on x86 (which saves power and frees the
// core's resources for its sibling), yield on ARM. Header-only, for g++,
// clang and MSVC alike.
#pragma once

#if defined(_M_X64) || defined(_M_IX86) || defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(_M_ARM64) || defined(_M_ARM)
#include <intrin.h>
#endif

namespace quorvin::platform {

inline void cpu_relax() noexcept {
#if defined(_M_X64) || defined(_M_IX86) || defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(_M_ARM64) || defined(_M_ARM)
    __yield();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace quorvin::platform
