/*
 * Rewrites the process's own descriptor limits with soft equal to hard.
 */
#include <sys/resource.h>

#include "tests/stress/descriptor_limit.h"

namespace quorvin::stress {

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // Needs no privilege, since rlim_max stays unchanged.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quorvin::stress
