// The subnets this PC's own interfaces are on: what the server needs, with
// the peer's address, to tell a local sender from one elsewhere.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net.h"

namespace quorvin::platform::net {

namespace {

// The list getifaddrs gives, owned.
struct InterfaceList {
    ifaddrs* first = nullptr;
    InterfaceList() {
        if (::getifaddrs(&first) != 0) first = nullptr;
    }
    ~InterfaceList() {
        if (first != nullptr) ::freeifaddrs(first);
    }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;
};

std::uint32_t ipv4_of(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<Ipv4Subnet> own_ipv4_subnets() {
    std::vector<Ipv4Subnet> subnets;
    const InterfaceList interfaces;
    for (const ifaddrs* entry = interfaces.first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        subnets.push_back({ipv4_of(entry->ifa_addr), ipv4_of(entry->ifa_netmask)});
    }
    return subnets;
}

}  // namespace quorvin::platform::net
