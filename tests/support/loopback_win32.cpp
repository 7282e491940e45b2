// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "tests/support/loopback.h"

namespace quorvin::test_support {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

// Overlapped, as platform::net::Socket::read needs.
platform::net::Socket connect_to_loopback(std::uint16_t port) {
    platform::net::Socket socket{static_cast<std::intptr_t>(::WSASocketW(
        AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT))};
    if (!socket.valid()) return socket;
    const sockaddr_in address = loopback_address(port);
    if (::connect(static_cast<SOCKET>(socket.handle()), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) != 0) {
        return platform::net::Socket{};
    }
    return socket;
}

// A default bind, with no option: Windows lets it succeed beside a listener
// on 0.0.0.0 ("Using SO_REUSEADDR and SO_EXCLUSIVEADDRUSE").
platform::net::Socket listen_on_loopback(std::uint16_t port) {
    platform::net::Socket socket{static_cast<std::intptr_t>(
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT))};
    if (!socket.valid()) return socket;
    const sockaddr_in address = loopback_address(port);
    const SOCKET handle = static_cast<SOCKET>(socket.handle());
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(handle, 1) != 0) {
        return platform::net::Socket{};
    }
    return socket;
}

// Windows has no arrival signal (see platform/net.h).
const bool arrival_signal_built = false;

bool descriptor_readable(std::intptr_t, int) {
    return false;
}

}  // namespace quorvin::test_support
