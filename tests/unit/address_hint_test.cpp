/*
 * Checks the text address_hint() builds from a list of network interfaces, a port and a callback
 * that says whether a text fits. Each table row gives interfaces, a room and the exact text
 * expected, and one loop runs the rows at port 8098 with a callback that counts characters. The
 * callback also records what it is asked to measure, so a row checks the measuring as well as the
 * result. A second test varies the port.
 */
#include "app/address_hint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvin {
namespace {

using platform::net::Ipv4Interface;

// The first number lands in the top byte: ip(192, 168, 0, 15) is 0xC0A8000F. Each part must stay
// within 255, or it spills into its neighbour; unsigned operands keep the shift into the top bit
// well defined.
constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// An up, non-loopback address with the given prefix and gateway.
Ipv4Interface up(std::uint32_t address, int prefix, bool gateway = false) {
    return {address, prefix, true, false, gateway};
}

const Ipv4Interface loopback{ip(127, 0, 0, 1), 8, true, true, false};
const Ipv4Interface wifi = up(ip(192, 168, 0, 15), 24, true);
const Ipv4Interface cable = up(ip(10, 0, 0, 5), 8);
// Has a gateway, yet is expected after cable, which has none: the /32 prefix outweighs the
// gateway.
const Ipv4Interface vpn_32 = up(ip(100, 64, 3, 7), 32, true);
const Ipv4Interface link_local = up(ip(169, 254, 10, 20), 16);

const std::u16string none = u"Aguardando códigos na porta 8098 (o computador está sem rede)";
const std::u16string only_wifi = u"Aguardando códigos em http://192.168.0.15:8098/";
const std::u16string wifi_and_cable =
    u"Aguardando códigos em http://192.168.0.15:8098/ ou http://10.0.0.5:8098/";

struct Case {
    const char* name;
    std::vector<Ipv4Interface> interfaces;
    std::size_t room;  // the longest text that fits, in characters
    std::u16string expected;
};

const Case cases[] = {
    {"no interfaces", {}, 200, none},
    {"loopback only", {loopback}, 200, none},
    {"link-local only", {loopback, link_local}, 200, none},
    {"interface down", {loopback, {ip(192, 168, 0, 15), 24, false, false, true}}, 200, none},
    {"no address", {{0, 0, true, false, false}}, 200, none},
    {"one address", {loopback, wifi}, 200, only_wifi},
    {"gateway first", {loopback, cable, wifi}, 200, wifi_and_cable},
    {"two that fit", {wifi, cable}, wifi_and_cable.size(), wifi_and_cable},
    {"the second does not fit", {wifi, cable}, wifi_and_cable.size() - 1, only_wifi},
    {"at most two", {wifi, cable, up(ip(172, 16, 1, 2), 16)}, 500, wifi_and_cable},
    {"the same address twice", {wifi, wifi}, 200, only_wifi},
    {"link-local beside a real address", {link_local, wifi}, 200, only_wifi},
    {"the edges of link-local",
     {up(ip(169, 254, 0, 0), 16), up(ip(169, 254, 255, 255), 16), up(ip(169, 253, 255, 255), 16),
      up(ip(169, 255, 0, 1), 16)},
     200,
     u"Aguardando códigos em http://169.253.255.255:8098/ ou http://169.255.0.1:8098/"},
    {"a /32 with a gateway comes last",
     {vpn_32, cable},
     200,
     u"Aguardando códigos em http://10.0.0.5:8098/ ou http://100.64.3.7:8098/"},
    {"a /32 alone", {loopback, vpn_32}, 200, u"Aguardando códigos em http://100.64.3.7:8098/"},
    {"ties keep the system's order",
     {cable, up(ip(172, 16, 1, 2), 16)},
     200,
     u"Aguardando códigos em http://10.0.0.5:8098/ ou http://172.16.1.2:8098/"},
    {"widest numbers",
     {up(ip(255, 255, 255, 254), 24, true)},
     200,
     u"Aguardando códigos em http://255.255.255.254:8098/"},
};

TEST(AddressHint, Choice) {
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Made anew for each row, so the check below sees only that row's texts.
        std::vector<std::u16string> measured;
        const std::u16string hint = address_hint(test.interfaces, 8098, [&](const Text& text) {
            measured.push_back(text);
            return text.size() <= test.room;
        });
        EXPECT_EQ(hint, test.expected);
        // Only a text of two addresses is ever measured: one is shown whatever its width.
        for (const std::u16string& text : measured) EXPECT_NE(text.find(u" ou "), std::u16string::npos);
    }
}

// The callback accepts everything, so only the port varies, from one digit to five, with an
// address and without.
TEST(AddressHint, ThePortAsGiven) {
    const auto fits = [](const Text&) { return true; };
    EXPECT_EQ(address_hint({wifi}, 1, fits), u"Aguardando códigos em http://192.168.0.15:1/");
    EXPECT_EQ(address_hint({}, 65535, fits),
              u"Aguardando códigos na porta 65535 (o computador está sem rede)");
}

}  // namespace
}  // namespace quorvin
