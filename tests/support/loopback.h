// The sender's end of a connection over loopback, for the suites that speak
// to the real server as a sender does.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace quorvin::test_support {

// Connects to 127.0.0.1:port; an invalid Socket when that fails. The
// socket library must be started (a running server keeps it so).
platform::net::Socket connect_to_loopback(std::uint16_t port);

}  // namespace quorvin::test_support
