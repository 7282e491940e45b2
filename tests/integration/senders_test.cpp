// Which senders the real server serves, through real sockets. The loopback
// cases run anywhere. For senders from other networks, foreign_senders.py
// runs SendersFromOtherNetworks inside a network namespace it makes and
// connects from another one: once from a subnet the server has no interface
// on (refused) and once from the server's own subnet, numbered from a public
// range (served); run on its own, that test has no senders and skips.
#include "receiver/senders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "tests/support/server_fixture.h"

namespace quorvin::receiver {
namespace {

TEST(Senders, OwnSubnetsIncludeLoopback) {
    const std::vector<Ipv4Subnet> own = platform::net::own_ipv4_subnets();
    bool loopback = false;
    for (const Ipv4Subnet& subnet : own)
        loopback |= subnet.address == 0x7F000001 && subnet.mask == 0xFF000000;
    EXPECT_TRUE(loopback) << own.size() << " subnets listed";
}

TEST(Senders, AcceptGivesThePeersAddress) {
    platform::net::SocketLibrary library;
    platform::net::Listener listener(0, 1);
    platform::net::Socket sender = test_support::connect_to_loopback(listener.port());
    ASSERT_TRUE(sender.valid());
    EXPECT_EQ(sender.peer_ipv4(), std::nullopt);  // not accepted
    EXPECT_EQ(listener.accept().peer_ipv4(), std::optional<std::uint32_t>(0x7F000001));
}

TEST_F(ServerTest, LoopbackSenderIsServed) {
    EXPECT_EQ(exchange(port(), "GET /?vuq=true&linhadig=1 HTTP/1.1\r\n\r\n"), scan_ok);
    EXPECT_EQ(calls(), 1u);
}

TEST_F(ServerTest, SendersFromOtherNetworks) {
    if (std::getenv("VUQ_FOREIGN_SENDERS") == nullptr) {
        GTEST_SKIP() << "needs senders in network namespaces: foreign_senders.py runs this test as root "
                        "(ctest: integration_foreign_senders)";
    }
    // The driver reads the port, sends from its namespaces, then writes a line.
    std::cout << "port " << port() << std::endl;
    std::string line;
    std::getline(std::cin, line);
    EXPECT_EQ(line, "senders done");
    std::lock_guard lock(seen_mutex);
    // Only the sender on the server's own subnet reached the handler.
    EXPECT_EQ(seen, (std::vector<std::vector<Text>>{{u"vuq=true", u"linhadig=own-subnet"}}));
}

}  // namespace
}  // namespace quorvin::receiver
