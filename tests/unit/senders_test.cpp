/*
 * Decides which IPv4 peers are served. An address in a fixed local range passes at once; others
 * are compared with the PC's own subnets, which LocalSenders gets from a callback and keeps for a
 * given age. The first test checks the address rules alone, the second checks how often that
 * callback runs.
 */
#include "receiver/senders.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(Senders, WhichAddressesAreLocal) {
    // The PC's own subnets in these cases: a /24 numbered from a public
    // range, and a /32 (as on a point-to-point link).
    const std::vector<Ipv4Subnet> own = {{ip(203, 0, 113, 1), ip(255, 255, 255, 0)},
                                         {ip(198, 51, 100, 77), ip(255, 255, 255, 255)}};
    const struct {
        const char* name;
        std::uint32_t address;
        bool by_range;  // local without looking at the subnets
        bool local;     // local with the subnets above
    } cases[] = {
        {"loopback", ip(127, 0, 0, 1), true, true},
        {"loopback, far end", ip(127, 255, 255, 254), true, true},
        {"10/8 first", ip(10, 0, 0, 0), true, true},
        {"10/8 last", ip(10, 255, 255, 255), true, true},
        {"just below 10/8", ip(9, 255, 255, 255), false, false},
        {"just above 10/8", ip(11, 0, 0, 0), false, false},
        {"172.16/12 first", ip(172, 16, 0, 0), true, true},
        {"172.16/12 last", ip(172, 31, 255, 255), true, true},
        {"just below 172.16/12", ip(172, 15, 255, 255), false, false},
        {"just above 172.16/12", ip(172, 32, 0, 0), false, false},
        {"192.168/16", ip(192, 168, 1, 20), true, true},
        {"just above 192.168/16", ip(192, 169, 0, 0), false, false},
        {"link-local", ip(169, 254, 10, 1), true, true},
        {"just above link-local", ip(169, 255, 0, 0), false, false},
        {"100.64/10 first", ip(100, 64, 0, 0), true, true},
        {"100.64/10 last", ip(100, 127, 255, 255), true, true},
        {"just below 100.64/10", ip(100, 63, 255, 255), false, false},
        {"just above 100.64/10", ip(100, 128, 0, 0), false, false},
        {"in the own public subnet", ip(203, 0, 113, 200), false, true},
        {"next to the own public subnet", ip(203, 0, 114, 1), false, false},
        {"the own /32 itself", ip(198, 51, 100, 77), false, true},
        {"beside the own /32", ip(198, 51, 100, 78), false, false},
        {"public", ip(8, 8, 8, 8), false, false},
        {"unspecified", ip(0, 0, 0, 0), false, false},
        {"broadcast", ip(255, 255, 255, 255), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(in_local_range(c.address), c.by_range) << c.name;
        // With no subnets the answer rests on the ranges alone.
        EXPECT_EQ(is_local_sender(c.address, {}), c.by_range) << c.name;
        EXPECT_EQ(is_local_sender(c.address, own), c.local) << c.name;
    }
}

// The lookup is counted, so that the test sees when the subnets are read.
TEST(Senders, SubnetsAreLookedUpOnlyOutsideTheLocalRangesAndKept) {
    const struct {
        const char* name;
        // Zero hours makes kept subnets too old for the next peer that needs them.
        std::chrono::hours max_age;
        // nullopt stands for a peer whose address isn't known; it is refused without a lookup.
        std::vector<std::optional<std::uint32_t>> peers;
        std::vector<bool> served;
        int lookups;
    } cases[] = {
        {"ranges alone",
         std::chrono::hours(1),
         {ip(127, 0, 0, 1), ip(192, 168, 0, 9), ip(100, 64, 1, 1)},
         {true, true, true},
         0},
        {"unknown peer", std::chrono::hours(1), {std::nullopt}, {false}, 0},
        {"kept",
         std::chrono::hours(1),
         {ip(203, 0, 113, 5), ip(8, 8, 8, 8), ip(203, 0, 113, 6)},
         {true, false, true},
         1},
        {"looked up each time",
         std::chrono::hours(0),
         {ip(203, 0, 113, 5), ip(8, 8, 8, 8), ip(10, 0, 0, 1)},
         {true, false, true},
         2},
    };
    for (const auto& c : cases) {
        // Declared before senders, because the lambda holds a reference to it. Both are new for
        // each row, so no subnets carry over.
        int lookups = 0;
        LocalSenders senders(
            [&] {
                ++lookups;
                return std::vector<Ipv4Subnet>{{ip(203, 0, 113, 1), ip(255, 255, 255, 0)}};
            },
            c.max_age);
        // The order of the peers matters, as an earlier one may have filled what a later one
        // reuses.
        for (std::size_t i = 0; i < c.peers.size(); ++i) {
            EXPECT_EQ(senders.serves(c.peers[i]), c.served[i]) << c.name << ", sender " << i;
        }
        EXPECT_EQ(lookups, c.lookups) << c.name;
    }
}

}  // namespace
}  // namespace quorvin::receiver
