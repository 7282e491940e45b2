// Lets the test process hold as many sockets as the system allows: a thousand
// connections take two thousand descriptors here, one per end.
#pragma once

namespace quorvin::stress {

// Raises the soft limit on open descriptors to the hard one, where such a
// limit exists.
void raise_descriptor_limit();

}  // namespace quorvin::stress
