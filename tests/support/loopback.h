// The sender's end of a connection over loopback, for the suites that speak
// to the real server as a sender does.
#pragma once

#include <cstdint>

#include "platform/net.h"

namespace quorvin::test_support {

// Connects to 127.0.0.1:port; an invalid Socket when that fails. The
// socket library must be started (a running server keeps it so).
platform::net::Socket connect_to_loopback(std::uint16_t port);

// Listens on 127.0.0.1:port, as another program would beside a listener on
// 0.0.0.0 of that port; an invalid Socket when the system refuses the bind
// (Linux does, unless both set SO_REUSEPORT).
platform::net::Socket listen_on_loopback(std::uint16_t port);

// Whether net::ArrivalSignal gives a descriptor on this system (Linux), and
// whether that descriptor becomes readable within `timeout_ms`.
extern const bool arrival_signal_built;
bool descriptor_readable(std::intptr_t descriptor, int timeout_ms);

}  // namespace quorvin::test_support
