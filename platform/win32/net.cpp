#include "platform/net.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>
// clang-format on

#include <atomic>
#include <climits>

#include "common/error.h"
#include "platform/win32/handles.h"
#include "platform/win32/text.h"

namespace quorvin::platform::net {

namespace {

SOCKET socket_of(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// The listening socket's owner.
struct SocketTraits {
    using Handle = SOCKET;
    static Handle invalid() { return INVALID_SOCKET; }
    static void close(Handle handle) { ::closesocket(handle); }
};
using UniqueSocket = win32::Unique<SocketTraits>;

// Overlapped, as read() and AcceptEx need, and not inherited by child
// processes.
SOCKET new_stream_socket() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Asks the socket's provider for one of its extension functions.
template <class Function>
bool extension_function(SOCKET socket, GUID id, Function& function) {
    DWORD returned = 0;
    return ::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function,
                      &returned, nullptr, nullptr) == 0 &&
           function != nullptr;
}

[[noreturn]] void throw_bind_error() {
    throw Error("BindError", u"Could not bind socket. Address and port are already in use.");
}

}  // namespace

SocketLibrary::SocketLibrary() {
    WSADATA data{};
    int failure = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (failure == 0 && data.wVersion != MAKEWORD(2, 2)) {
        ::WSACleanup();
        failure = WSAVERNOTSUPPORTED;
    }
    if (failure != 0) {
        throw Error("SocketLibraryError",
                    format_message(u"Error on loading Winsock2 library (%s): %s",
                                   {u"ws2_32.dll", win32::system_error_text(static_cast<DWORD>(failure))}));
    }
}

SocketLibrary::~SocketLibrary() {
    ::WSACleanup();
}

// Winsock sockets are kernel handles, not C run-time descriptors: no
// per-process limit of that kind applies to them.
std::optional<DescriptorLimit> descriptor_limit() {
    return std::nullopt;
}

bool set_descriptor_limit(std::uint64_t) {
    return false;
}

Socket::~Socket() {
    if (valid()) ::closesocket(socket_of(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), peer_ipv4_(other.peer_ipv4_) {
    other.handle_ = invalid_handle;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::closesocket(socket_of(handle_));
        handle_ = other.handle_;
        peer_ipv4_ = other.peer_ipv4_;
        other.handle_ = invalid_handle;
    }
    return *this;
}

// The read is an overlapped WSARecv, waited for with the time limit. Winsock
// does not end a waiting recv() or select() when another thread shuts the
// socket down, so shutdown() cancels the pending receive with CancelIoEx,
// which acts on I/O started by any thread of the process.
std::ptrdiff_t Socket::read(char* buffer, std::size_t size, int timeout_ms) {
    if (!valid()) return -1;
    const SOCKET socket = socket_of(handle_);
    const win32::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return -1;

    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    WSABUF chunk{static_cast<ULONG>(size < INT_MAX ? size : INT_MAX), buffer};
    DWORD received = 0;
    DWORD flags = 0;
    if (::WSARecv(socket, &chunk, 1, &received, &flags, &overlapped, nullptr) != 0) {
        if (::WSAGetLastError() != WSA_IO_PENDING) return -1;
        const DWORD wait =
            ::WaitForSingleObject(done.get(), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
        if (wait != WAIT_OBJECT_0) ::CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
        // Waits for the receive to end (the buffer and `overlapped` are
        // ours until then); a receive that completed just as the time ran
        // out still delivers its bytes.
        if (!::WSAGetOverlappedResult(socket, &overlapped, &received, TRUE, &flags)) return -1;
    }
    return static_cast<std::ptrdiff_t>(received);
}

bool Socket::write_all(std::string_view bytes) {
    if (!valid()) return false;
    while (!bytes.empty()) {
        const int chunk = bytes.size() < INT_MAX ? static_cast<int>(bytes.size()) : INT_MAX;
        const int sent = ::send(socket_of(handle_), bytes.data(), chunk, 0);
        if (sent == SOCKET_ERROR) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void Socket::shutdown_send() {
    if (valid()) ::shutdown(socket_of(handle_), SD_SEND);
}

void Socket::shutdown() {
    if (!valid()) return;
    const SOCKET socket = socket_of(handle_);
    // First the shutdown, so that a receive started after the cancel fails
    // at once (WSAESHUTDOWN); then the cancel, for one already waiting.
    ::shutdown(socket, SD_BOTH);
    ::CancelIoEx(reinterpret_cast<HANDLE>(socket), nullptr);
}

// Connections are taken with overlapped AcceptEx calls: each completes for
// exactly one connection, so none waits unnoticed in the backlog (as one
// may with an edge-triggered FD_ACCEPT event), and interrupt() wakes every
// wait at once through an event of its own. Each accept() has its own call
// and completion event, so several threads may wait at once.
struct Listener::Impl {
    UniqueSocket socket;
    LPFN_ACCEPTEX accept_ex = nullptr;
    LPFN_GETACCEPTEXSOCKADDRS accept_ex_addresses = nullptr;
    win32::UniqueHandle interrupted_event;  // manual reset; set by interrupt()
    std::atomic<bool> interrupted{false};
};

Listener::Listener(std::uint16_t port, int backlog) : impl_(std::make_unique<Impl>()) {
    impl_->socket.reset(new_stream_socket());
    impl_->interrupted_event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!impl_->socket || !impl_->interrupted_event) throw_bind_error();
    const SOCKET socket = impl_->socket.get();

    // No address-reuse option. SO_EXCLUSIVEADDRUSE would keep other
    // programs from sharing the port, but an exclusive port cannot be bound
    // again while connections it accepted are still held by the transport
    // (TIME_WAIT after our own close), so a restart soon after a scan would
    // fail. Since Windows Server 2003 another user's socket cannot take the
    // port over anyway.

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, backlog) != 0) {
        throw_bind_error();
    }
    int length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    // AcceptEx and GetAcceptExSockaddrs are extension functions, asked of
    // the provider rather than linked from mswsock.dll.
    if (!extension_function(socket, WSAID_ACCEPTEX, impl_->accept_ex) ||
        !extension_function(socket, WSAID_GETACCEPTEXSOCKADDRS, impl_->accept_ex_addresses)) {
        throw_bind_error();
    }
}

Listener::~Listener() = default;

const bool Listener::waiter_holds_a_socket = true;

Socket Listener::accept() {
    const SOCKET listening = impl_->socket.get();
    const win32::UniqueHandle accepted(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE events[2] = {impl_->interrupted_event.get(), accepted.get()};
    // AcceptEx writes both addresses, each with 16 bytes to spare.
    constexpr DWORD address_size = sizeof(sockaddr_in) + 16;
    char addresses[2 * address_size];
    while (!impl_->interrupted.load()) {
        UniqueSocket connection(new_stream_socket());
        bool taken = connection && accepted;
        if (taken) {
            WSAOVERLAPPED overlapped{};
            overlapped.hEvent = accepted.get();
            ::ResetEvent(overlapped.hEvent);
            DWORD received = 0;
            if (!impl_->accept_ex(listening, connection.get(), addresses, 0, address_size, address_size,
                                  &received, &overlapped)) {
                taken = ::WSAGetLastError() == ERROR_IO_PENDING;
                if (taken) {
                    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                        ::CancelIoEx(reinterpret_cast<HANDLE>(listening), &overlapped);
                    }
                    // Waits for the call to end: `overlapped` and `addresses`
                    // are in use until then.
                    DWORD flags = 0;
                    taken =
                        ::WSAGetOverlappedResult(listening, &overlapped, &received, TRUE, &flags) != FALSE;
                }
            }
        }
        if (impl_->interrupted.load()) break;
        if (!taken) {
            // The peer gave up, or the system ran short for a moment: pause
            // briefly instead of spinning, and go on listening.
            ::Sleep(10);
            continue;
        }
        // Gives the new socket the listener's properties, so that
        // getpeername and shutdown work on it.
        ::setsockopt(connection.get(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                     reinterpret_cast<const char*>(&listening), sizeof listening);
        // The peer's address, from what AcceptEx wrote (no call to the system).
        sockaddr* local = nullptr;
        sockaddr* remote = nullptr;
        int local_length = 0;
        int remote_length = 0;
        impl_->accept_ex_addresses(addresses, 0, address_size, address_size, &local, &local_length, &remote,
                                   &remote_length);
        const auto handle = static_cast<std::intptr_t>(connection.release());
        if (remote == nullptr || remote->sa_family != AF_INET) return Socket{handle};
        return Socket{handle, ntohl(reinterpret_cast<const sockaddr_in*>(remote)->sin_addr.s_addr)};
    }
    return Socket{};
}

bool Listener::connection_waiting() {
    // A listening socket is readable while a connection waits in its backlog.
    WSAPOLLFD waiting{impl_->socket.get(), POLLRDNORM, 0};
    return ::WSAPoll(&waiting, 1, 0) > 0 && (waiting.revents & POLLRDNORM) != 0;
}

void Listener::interrupt() {
    impl_->interrupted.store(true);
    ::SetEvent(impl_->interrupted_event.get());
}

}  // namespace quorvin::platform::net
