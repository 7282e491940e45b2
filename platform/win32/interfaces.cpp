// The IPv4 addresses of this PC's own interfaces: the subnets the server
// needs, with the peer's address, to tell a local sender from one elsewhere,
// and the addresses the window shows as where to send codes; and the PC's
// own names, which a sender's Host may give instead of an address.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <optional>

#include "common/text.h"
#include "platform/net.h"
#include "platform/win32/text.h"

namespace quorvin::platform::net {

namespace {

// The adapters' list as GetAdaptersAddresses gives it for IPv4, with the
// given extra flags; an empty buffer when the system cannot list them.
std::unique_ptr<std::uint64_t[]> ipv4_adapters(ULONG extra_flags) {
    const ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | extra_flags;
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
    // ERROR_NO_DATA: no adapter at all.
    if (result != ERROR_SUCCESS) buffer.reset();
    return buffer;
}

const IP_ADAPTER_ADDRESSES* first_adapter(const std::unique_ptr<std::uint64_t[]>& buffer) {
    return reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
}

// Calls `use(address, prefix_length)` for each IPv4 unicast address of `adapter`.
template <class Use>
void for_each_ipv4(const IP_ADAPTER_ADDRESSES& adapter, const Use& use) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
        const sockaddr* address = unicast->Address.lpSockaddr;
        const unsigned prefix = unicast->OnLinkPrefixLength;
        if (address == nullptr || address->sa_family != AF_INET || prefix > 32) continue;
        use(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr), static_cast<int>(prefix));
    }
}

bool has_ipv4_gateway(const IP_ADAPTER_ADDRESSES& adapter) {
    for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* gateway = adapter.FirstGatewayAddress; gateway != nullptr;
         gateway = gateway->Next) {
        const sockaddr* address = gateway->Address.lpSockaddr;
        if (address != nullptr && address->sa_family == AF_INET) return true;
    }
    return false;
}

}  // namespace

std::vector<Ipv4Subnet> own_ipv4_subnets() {
    std::vector<Ipv4Subnet> subnets;
    const auto buffer = ipv4_adapters(0);
    for (const IP_ADAPTER_ADDRESSES* adapter = first_adapter(buffer); adapter != nullptr;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for_each_ipv4(*adapter, [&subnets](std::uint32_t address, int prefix) {
            const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
            subnets.push_back({address, mask});
        });
    }
    return subnets;
}

std::vector<Ipv4Interface> ipv4_interfaces() {
    std::vector<Ipv4Interface> found;
    // The gateways are the adapter's default gateways (Microsoft's
    // GetAdaptersAddresses documentation, GAA_FLAG_INCLUDE_GATEWAYS).
    const auto buffer = ipv4_adapters(GAA_FLAG_INCLUDE_GATEWAYS);
    for (const IP_ADAPTER_ADDRESSES* adapter = first_adapter(buffer); adapter != nullptr;
         adapter = adapter->Next) {
        const bool up = adapter->OperStatus == IfOperStatusUp;
        const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        const bool gateway = has_ipv4_gateway(*adapter);
        for_each_ipv4(*adapter, [&](std::uint32_t address, int prefix) {
            found.push_back({address, prefix, up, loopback, gateway});
        });
    }
    return found;
}

namespace {

// One of the computer's names, in UTF-8; nullopt when the system gives none
// (a computer not set up for DNS names has no DNS host name). Asked first
// with no buffer, which fails with ERROR_MORE_DATA and the size the name
// needs with its terminating null: a DNS name may be longer than
// MAX_COMPUTERNAME_LENGTH (Microsoft's GetComputerNameExW documentation).
std::optional<std::string> computer_name(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    if (GetComputerNameExW(format, nullptr, &size) || GetLastError() != ERROR_MORE_DATA || size == 0) {
        return std::nullopt;
    }
    std::wstring name(size, L'\0');
    // On success the size is the count copied, without the null.
    if (!GetComputerNameExW(format, name.data(), &size)) return std::nullopt;
    name.resize(std::min<std::size_t>(size, name.size()));
    if (name.empty()) return std::nullopt;
    return to_utf8(win32::from_wide(name));
}

}  // namespace

std::vector<std::string> own_host_names() {
    std::vector<std::string> names;
    for (const COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        const std::optional<std::string> name = computer_name(format);
        if (!name) continue;
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
            return ascii_lower(other) == ascii_lower(*name);
        });
        if (!listed) names.push_back(*name);
    }
    return names;
}

}  // namespace quorvin::platform::net
