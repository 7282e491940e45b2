/*
 * Decides from a peer's IPv4 address whether to serve it, trying fixed ranges before the PC's own
 * subnets. The range tests keep no state; the subnet list and its lookup time are shared between
 * threads under one mutex. One process-wide instance holds them.
 */
#include "receiver/senders.h"

#include <algorithm>
#include <iterator>

namespace quorvin::receiver {

namespace {

struct Block {
    std::uint32_t network;
    // From 1 to 32: 0 would make in_block() shift by 32, which is undefined.
    int prefix_length;
};

constexpr Block link_local_block = {0xA9FE0000, 16};  // 169.254.0.0/16 (RFC 3927)

// The ranges that are local by their numbers alone.
constexpr Block local_blocks[] = {
    {0x7F000000, 8},                     // 127.0.0.0/8, loopback
    {0x0A000000, 8},                     // 10.0.0.0/8, private (RFC 1918)
    {0xAC100000, 12},                    // 172.16.0.0/12, private (RFC 1918)
    {0xC0A80000, 16},                    // 192.168.0.0/16, private (RFC 1918)
    link_local_block, {0x64400000, 10},  // 100.64.0.0/10, shared address space (RFC 6598)
};

bool in_block(std::uint32_t address, const Block& block) {
    return (address >> (32 - block.prefix_length)) == (block.network >> (32 - block.prefix_length));
}

}  // namespace

bool in_local_range(std::uint32_t address) {
    return std::any_of(std::begin(local_blocks), std::end(local_blocks),
                       [&](const Block& block) { return in_block(address, block); });
}

bool is_link_local(std::uint32_t address) {
    return in_block(address, link_local_block);
}

bool is_local_sender(std::uint32_t address, std::span<const Ipv4Subnet> own_subnets) {
    return in_local_range(address) ||
           std::any_of(own_subnets.begin(), own_subnets.end(), [&](const Ipv4Subnet& subnet) {
               // Masking both sides lets subnet.address carry host bits.
               return (address & subnet.mask) == (subnet.address & subnet.mask);
           });
}

LocalSenders::LocalSenders(Lookup lookup, Clock::duration max_age)
    : lookup_(std::move(lookup)), max_age_(max_age) {}

bool LocalSenders::serves(std::optional<std::uint32_t> peer) {
    if (!peer) return false;
    if (in_local_range(*peer)) return true;  // no lookup on the common path
    // Held through the final match too, since another thread could replace subnets_ while it is
    // read.
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (!looked_up_ || now - *looked_up_ >= max_age_) {
        // If this throws, looked_up_ stays as it was and the next such call looks up again.
        subnets_ = lookup_();
        looked_up_ = now;
    }
    return is_local_sender(*peer, subnets_);
}

bool serves_sender(std::optional<std::uint32_t> peer) {
    static LocalSenders senders(&platform::net::own_ipv4_subnets, std::chrono::seconds(2));
    return senders.serves(peer);
}

}  // namespace quorvin::receiver
