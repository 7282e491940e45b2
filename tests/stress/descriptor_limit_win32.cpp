#include "tests/stress/descriptor_limit.h"

namespace quorvin::stress {

// Winsock sockets are kernel handles, not C run-time descriptors: no
// per-process limit of that kind applies to them.
void raise_descriptor_limit() {}

}  // namespace quorvin::stress
