#include "app/address_hint.h"

#include <algorithm>
#include <string>

#include "receiver/senders.h"

namespace quorvin {

namespace {

using platform::net::Ipv4Interface;

Text url(std::uint32_t address, std::uint16_t port) {
    return from_latin1("http://" + std::to_string(address >> 24) + "." +
                       std::to_string((address >> 16) & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) +
                       "." + std::to_string(address & 0xFF) + ":" + std::to_string(port) + "/");
}

// 0 first: the groups of address_hint's contract.
int rank(const Ipv4Interface& entry) {
    // Tested before the gateway, so that a /32 with a default route still ranks last.
    if (entry.prefix_length >= 32) return 2;
    return entry.has_default_gateway ? 0 : 1;
}

bool offered(const Ipv4Interface& entry) {
    return entry.up && !entry.loopback && entry.address != 0 && !receiver::is_link_local(entry.address);
}

}  // namespace

Text address_hint(const std::vector<Ipv4Interface>& interfaces, std::uint16_t port,
                  const std::function<bool(const Text&)>& fits) {
    std::vector<Ipv4Interface> candidates;
    for (const Ipv4Interface& entry : interfaces) {
        if (offered(entry)) candidates.push_back(entry);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Ipv4Interface& a, const Ipv4Interface& b) { return rank(a) < rank(b); });
    std::vector<std::uint32_t> addresses;
    // Repeats are dropped after the sort, so an address listed twice keeps its better-ranked
    // place.
    for (const Ipv4Interface& entry : candidates) {
        if (std::find(addresses.begin(), addresses.end(), entry.address) == addresses.end()) {
            addresses.push_back(entry.address);
        }
    }
    if (addresses.empty()) {
        return u"Aguardando códigos na porta " + from_latin1(std::to_string(port)) +
               u" (o computador está sem rede)";
    }
    const Text one = u"Aguardando códigos em " + url(addresses[0], port);
    if (addresses.size() == 1) return one;
    const Text two = one + u" ou " + url(addresses[1], port);
    // `one` is the fallback and is not measured, so it may be wider than the box.
    return fits(two) ? two : one;
}

}  // namespace quorvin
