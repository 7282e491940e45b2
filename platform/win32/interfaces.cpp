// The subnets this PC's own interfaces are on: what the server needs, with
// the peer's address, to tell a local sender from one elsewhere.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <memory>

#include "platform/net.h"

namespace quorvin::platform::net {

std::vector<Ipv4Subnet> own_ipv4_subnets() {
    constexpr ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The size Microsoft suggests for a first try; the list can grow between
    // the calls, so a few more tries with the size the system asks for.
    ULONG size = 15 * 1024;
    std::unique_ptr<std::uint64_t[]> buffer;  // 8-byte aligned, as the records need
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer = std::make_unique<std::uint64_t[]>(size / sizeof(std::uint64_t) + 1);
        result = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    std::vector<Ipv4Subnet> subnets;
    if (result != ERROR_SUCCESS) return subnets;
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            const unsigned prefix = unicast->OnLinkPrefixLength;
            if (address == nullptr || address->sa_family != AF_INET || prefix > 32) continue;
            const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
            subnets.push_back({ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr), mask});
        }
    }
    return subnets;
}

}  // namespace quorvin::platform::net
