// Which senders the server serves: only those on the local network. A code
// put on the clipboard of a PC that pays bank slips must not come from the
// internet, which can reach port 8098 when the PC has a public address or a
// forwarded port.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/net.h"

namespace quorvin::receiver {

using platform::net::Ipv4Subnet;

// True for an address that is local by its range alone: loopback
// (127.0.0.0/8), private (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16; RFC
// 1918), link-local (169.254.0.0/16; RFC 3927) or shared address space
// (100.64.0.0/10; RFC 6598, which VPN overlays use). Host byte order.
bool in_local_range(std::uint32_t address);

// True for a link-local address (169.254.0.0/16; RFC 3927), the one a
// system takes when no network gave it an address. Host byte order.
bool is_link_local(std::uint32_t address);

// True when `address` is in a local range or inside one of `own_subnets`,
// the subnets of the PC's own interfaces (which covers networks numbered
// from public ranges).
bool is_local_sender(std::uint32_t address, std::span<const Ipv4Subnet> own_subnets);

// The decision with the PC's subnets looked up only when the ranges alone do
// not serve a sender, and then kept for `max_age`, since networks come and
// go. Safe to call from many threads; the lookup runs on the caller's thread,
// one at a time.
class LocalSenders {
public:
    using Lookup = std::function<std::vector<Ipv4Subnet>()>;
    using Clock = std::chrono::steady_clock;

    LocalSenders(Lookup lookup, Clock::duration max_age);

    // An unknown peer (nullopt) is not served.
    bool serves(std::optional<std::uint32_t> peer);

private:
    Lookup lookup_;
    Clock::duration max_age_;
    std::mutex mutex_;
    std::vector<Ipv4Subnet> subnets_;
    std::optional<Clock::time_point> looked_up_;
};

// The process's decision, on the real interfaces (platform::net::own_ipv4_subnets),
// kept for 2 s.
bool serves_sender(std::optional<std::uint32_t> peer);

}  // namespace quorvin::receiver
