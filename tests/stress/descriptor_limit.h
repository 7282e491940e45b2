// Lets the test process hold as many sockets as the system allows: a thousand
// connections take two thousand descriptors here, one per end.
#pragma once

#include "platform/net.h"

namespace quorvin::stress {

// Raises the soft limit on open descriptors to the hard one, where such a
// limit exists.
inline void raise_descriptor_limit() {
    if (const auto limit = platform::net::descriptor_limit(); limit && limit->soft < limit->hard) {
        platform::net::set_descriptor_limit(limit->hard);
    }
}

}  // namespace quorvin::stress
