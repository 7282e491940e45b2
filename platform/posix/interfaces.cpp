// The IPv4 addresses of this PC's own interfaces: the subnets the server
// needs, with the peer's address, to tell a local sender from one elsewhere,
// and the addresses the window shows as where to send codes; and the PC's
// own name, which a sender's Host may give instead of an address.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <set>
#include <string>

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

struct OwnedFile {
    std::FILE* file;
    explicit OwnedFile(const char* path) : file(std::fopen(path, "re")) {}
    ~OwnedFile() {
        if (file != nullptr) std::fclose(file);
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
};

std::uint32_t ipv4_of(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// The devices that carry a default route in the main routing table, from
// /proc/net/route (the calling process's network namespace): one line per
// route, "Iface Destination Gateway Flags RefCnt Use Metric Mask ...", the
// addresses in hexadecimal. A default route through a device alone (no
// gateway address, as on point-to-point links) counts too.
std::set<std::string> devices_with_default_route() {
    std::set<std::string> devices;
    const OwnedFile routes("/proc/net/route");
    if (routes.file == nullptr) return devices;
    char line[512];
    bool heading = true;
    while (std::fgets(line, sizeof line, routes.file) != nullptr) {
        if (heading) {
            heading = false;
            continue;
        }
        char device[64];
        unsigned long destination = 0, gateway = 0, mask = 0;
        unsigned flags = 0;
        int refcount = 0, use = 0, metric = 0;
        if (std::sscanf(line, "%63s %lx %lx %x %d %d %d %lx", device, &destination, &gateway, &flags,
                        &refcount, &use, &metric, &mask) == 8 &&
            destination == 0 && mask == 0 && (flags & RTF_UP) != 0) {
            devices.insert(device);
        }
    }
    return devices;
}

// getifaddrs names an IPv4 address by its label, which the kernel requires
// to start with the device's name ("eth0:1" is an address of "eth0").
std::string device_of(const char* label) {
    const std::string name(label);
    return name.substr(0, name.find(':'));
}

}  // namespace

std::vector<Ipv4Interface> ipv4_interfaces() {
    std::vector<Ipv4Interface> found;
    const InterfaceList interfaces;
    const std::set<std::string> routed = devices_with_default_route();
    for (const ifaddrs* entry = interfaces.first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        Ipv4Interface address;
        address.address = ipv4_of(entry->ifa_addr);
        address.prefix_length = std::popcount(ipv4_of(entry->ifa_netmask));
        // IFF_RUNNING: the link is there too (no cable, no carrier: not running).
        address.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        address.has_default_gateway = routed.count(device_of(entry->ifa_name)) != 0;
        found.push_back(address);
    }
    return found;
}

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

std::vector<std::string> own_host_names() {
    // POSIX leaves a name cut to the buffer's size without its terminating
    // NUL; one byte more than the longest name Linux keeps (64) is always
    // left as zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
    return {std::string(name)};
}

}  // namespace quorvin::platform::net
