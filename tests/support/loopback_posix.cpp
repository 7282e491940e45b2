#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "tests/support/loopback.h"

namespace quorvin::test_support {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Network byte order: port 8080 (0x1F90) must lie in memory as 1F 90.
    address.sin_port = htons(port);
    return address;
}

}  // namespace

platform::net::Socket connect_to_loopback(std::uint16_t port) {
    platform::net::Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket.valid()) return socket;
    const sockaddr_in address = loopback_address(port);
    const int fd = static_cast<int>(socket.handle());
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
        // Only an interrupting signal leads to another try. The descriptor is still valid after a
        // failed connect, so returning `socket` would look like success.
        if (errno != EINTR) return platform::net::Socket{};
    }
}

platform::net::Socket listen_on_loopback(std::uint16_t port) {
    platform::net::Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket.valid()) return socket;
    const sockaddr_in address = loopback_address(port);
    const int fd = static_cast<int>(socket.handle());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        return platform::net::Socket{};
    }
    return socket;
}

// The header's extern declaration gives this const external linkage; without it, the name would be
// local to this file.
const bool arrival_signal_built = true;

bool descriptor_readable(std::intptr_t descriptor, int timeout_ms) {
    pollfd waiting{static_cast<int>(descriptor), POLLIN, 0};
    // A timeout (0) and a failed poll (-1) both give false; a hang-up or error on the descriptor
    // counts as readable.
    return ::poll(&waiting, 1, timeout_ms) == 1;
}

}  // namespace quorvin::test_support
