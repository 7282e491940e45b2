// The verdict on a request's headers alone. What reaches it from the wire,
// header by header and for every method, is in serve_test.cpp.
#include "receiver/browser_requests.h"

#include <gtest/gtest.h>

namespace quorvin::receiver {
namespace {

const std::vector<std::string> own = {"recepcao-pc"};

// Which Host values name this PC, with its name "recepcao-pc".
TEST(BrowserRequests, HostNamesThePc) {
    const struct {
        const char* host;
        bool served;
    } cases[] = {
        {"", true},  // a request for no authority (RFC 9112 section 3.2)
        {"192.168.0.10", true},
        {"192.168.0.10:8098", true},
        {"127.0.0.1:", true},  // an empty port (RFC 3986 section 3.2.3)
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"[::1]", true},
        {"[::1]:8098", true},
        {"[::]", true},
        {"[fe80::1:2]", true},
        {"[2001:DB8:0:0:0:0:0:1]", true},
        {"[::ffff:192.0.2.1]", true},
        {"[64:ff9b::192.0.2.1]:8098", true},
        {"localhost", true},
        {"LocalHost:8098", true},
        {"recepcao-pc", true},
        {"recepcao-pc:8098", true},
        {"RECEPCAO-PC.home", true},
        {"recepcao-pc.lan:8098", true},
        {"recepcao-pc.", true},
        {"recepcao-pc.office.example", true},
        // Names of someone else's DNS, which may point at the PC.
        {"rebind.example", false},
        {"rebind.example:8098", false},
        {"recepcao-pc-2", false},
        {"recepcao-pcx.lan", false},
        {"x.recepcao-pc", false},
        {"localhost.rebind.example", false},
        {"localhost.", false},
        {"a", false},
        // What is no address literal: a browser would have resolved it.
        {"192.168.0", false},
        {"192.168.0.1.5", false},
        {"192.168.0.256", false},
        {"192.168.0.1000", false},
        {"192.168..1", false},
        {"192.168.0.", false},
        {"0x7f.0.0.1", false},
        {"::1", false},
        {"[::1", false},
        {"[recepcao-pc]", false},
        {"[1:2:3:4:5:6:7]", false},
        {"[1:2:3:4:5:6:7:8:9]", false},
        {"[1::2::3]", false},
        {"[12345::]", false},
        {"[:1::]", false},
        {"[::1%25lo]", false},
        {"[::1.2.3.4:5]", false},
        {"[]", false},
        // What follows the host must be a port.
        {"127.0.0.1:80a", false},
        {"127.0.0.1:8098:1", false},
        {"[::1]8098", false},
        {"recepcao-pc:x", false},
        {"recepcao-pc@rebind.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serves_headers({{"Host", c.host}}, own), c.served) << c.host;
    }
}

// The PC's names as the system gives them: in any letter case, with a
// domain, or several; a name that would let every name through is no name.
TEST(BrowserRequests, OwnNamesAsTheSystemGivesThem) {
    const struct {
        const char* name;
        std::vector<std::string> own_names;
        const char* host;
        bool served;
    } cases[] = {
        {"no name known: an address", {}, "10.0.0.7", true},
        {"no name known: localhost", {}, "localhost", true},
        {"no name known: a name", {}, "recepcao-pc", false},
        {"the NetBIOS name in capitals", {"RECEPCAO-PC"}, "recepcao-pc.lan", true},
        {"a name given with its domain, alone", {"recepcao-pc.lan"}, "recepcao-pc", true},
        {"a name given with its domain, another domain", {"recepcao-pc.lan"}, "recepcao-pc.home", true},
        {"the second of two names", {"dns-name", "NETBIOS"}, "netbios.lan", true},
        {"neither of two names", {"dns-name", "NETBIOS"}, "other", false},
        {"an empty name", {""}, "x.lan", false},
        {"a name that starts with a dot", {".lan"}, "x.lan", false},
        {"localhost as the PC's name", {"localhost"}, "localhost.rebind.example", false},
        {"localhost with a domain as the PC's name",
         {"LOCALHOST.localdomain"},
         "localhost.rebind.example",
         false},
        {"a name of digits", {"1"}, "1.2.3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serves_headers({{"Host", c.host}}, c.own_names), c.served) << c.name;
    }
}

// Two Host headers name nothing for sure, whatever they are.
TEST(BrowserRequests, TwoHostsAreRefused) {
    const std::vector<Header> cases[] = {
        {{"Host", "127.0.0.1"}, {"Host", "127.0.0.1"}},
        {{"Host", "recepcao-pc"}, {"host", "rebind.example"}},
        {{"Host", "rebind.example"}, {"Host", "127.0.0.1"}},
        {{"Host", ""}, {"HOST", ""}},
    };
    for (const auto& headers : cases) {
        EXPECT_FALSE(serves_headers(headers, own)) << headers[0].value << ", " << headers[1].value;
    }
}

}  // namespace
}  // namespace quorvin::receiver
