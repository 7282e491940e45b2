#include "platform/net.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <mswsock.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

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

// Whether another program listens on `port` at a specific IPv4 address of
// this PC. Windows lets a bind to the wildcard address succeed beside such a
// listener ("Using SO_REUSEADDR and SO_EXCLUSIVEADDRUSE": a second default
// bind to the wildcard beside a first one to a specific address), and the
// connections to that address then go to the other program. Our listener is
// the one on 0.0.0.0, so any listener on the port at another address is not
// ours. The owner's process id is not asked for: Wine reports 0 for every
// listener. When the table cannot be read, nothing is known against the bind.
bool another_listener_on(std::uint16_t port) {
    // DWORDs, so that the table is aligned for the rows it holds.
    std::vector<DWORD> table;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the call that sizes it and the next one.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size / sizeof(DWORD) + 1);
        size = static_cast<DWORD>(table.size() * sizeof(DWORD));
        result = ::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_BASIC_LISTENER, 0);
    }
    if (result != NO_ERROR) return false;
    const auto* listeners = reinterpret_cast<const MIB_TCPTABLE*>(table.data());
    for (DWORD i = 0; i < listeners->dwNumEntries; ++i) {
        const MIB_TCPROW& row = listeners->table[i];
        // The port is in network byte order in the low 16 bits.
        if (row.dwState == static_cast<DWORD>(MIB_TCP_STATE_LISTEN) &&
            ntohs(static_cast<u_short>(row.dwLocalPort)) == port && row.dwLocalAddr != htonl(INADDR_ANY)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void check_sole_listener(std::uint16_t port) {
    if (another_listener_on(port)) throw_bind_error();
}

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

// A connection's receive is an overlapped WSARecv into a buffer of the
// socket's own, so that a read that times out can leave it pending and the
// next read waits for the same receive: a cancel would leave the socket in a
// state that cannot be relied on (CancelIoEx: "you cannot rely on the state
// of the handle"). Winsock does not end a waiting recv() or select() when
// another thread shuts the socket down, so shutdown() cancels the pending
// receive with CancelIoEx, which acts on I/O started by any thread of the
// process.
struct Socket::State {
    // Held for every use of the handle, and by shutdown() when it has to
    // close it from another thread: no use can then meet a handle that has
    // been closed, and perhaps reused for something else.
    std::mutex lock;
    bool closed = false;
    win32::UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // the receive's event
    WSAOVERLAPPED overlapped{};
    bool pending = false;
    // bytes[taken, filled) have been received and not yet read.
    std::size_t filled = 0;
    std::size_t taken = 0;
    char bytes[4096];
};

namespace {

// CancelIoEx, checked: true when the I/O was marked for cancelling or had
// already ended (ERROR_NOT_FOUND), false when it may go on.
bool cancel(SOCKET socket, OVERLAPPED* overlapped) {
    return ::CancelIoEx(reinterpret_cast<HANDLE>(socket), overlapped) || ::GetLastError() == ERROR_NOT_FOUND;
}

// Without its state (no memory, no event) a socket reads nothing, and its
// connection ends unanswered.
template <class State>
std::shared_ptr<State> new_state() {
    try {
        auto state = std::make_shared<State>();
        if (state->done) return state;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// Sends `bytes` until all are sent or a send fails; returns how many were
// sent.
std::size_t send_until_failure(SOCKET socket, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t left = bytes.size() - sent;
        const int chunk = left < INT_MAX ? static_cast<int>(left) : INT_MAX;
        const int count = ::send(socket, bytes.data() + sent, chunk, 0);
        if (count == SOCKET_ERROR) break;
        sent += static_cast<std::size_t>(count);
    }
    return sent;
}

}  // namespace

Socket::Socket(std::intptr_t handle) : handle_(handle), state_(new_state<State>()) {}

Socket::Socket(std::intptr_t handle, std::uint32_t peer_ipv4)
    : handle_(handle), peer_ipv4_(peer_ipv4), state_(new_state<State>()) {}

// No other thread uses the socket any more. A receive still pending must end
// before its buffer and event go: it is cancelled, or where the cancel fails
// the socket is closed, which ends it all the same.
Socket::~Socket() {
    if (!valid()) return;
    const SOCKET socket = socket_of(handle_);
    bool closed = state_ && state_->closed;
    if (state_ && state_->pending) {
        if (!closed && !cancel(socket, &state_->overlapped)) {
            ::closesocket(socket);
            closed = true;
        }
        ::WaitForSingleObject(state_->done.get(), INFINITE);
    }
    if (!closed) ::closesocket(socket);
}

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_), peer_ipv4_(other.peer_ipv4_), state_(std::move(other.state_)) {
    other.handle_ = invalid_handle;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        const Socket old(std::move(*this));  // closes what this held
        handle_ = other.handle_;
        peer_ipv4_ = other.peer_ipv4_;
        state_ = std::move(other.state_);
        other.handle_ = invalid_handle;
    }
    return *this;
}

std::ptrdiff_t Socket::read(char* buffer, std::size_t size, int timeout_ms) {
    if (!valid() || !state_) return -1;
    const SOCKET socket = socket_of(handle_);
    State& state = *state_;
    if (state.taken == state.filled) {
        if (!state.pending) {
            const std::lock_guard lock(state.lock);
            if (state.closed) return -1;
            state.filled = state.taken = 0;
            ::ResetEvent(state.done.get());
            state.overlapped = WSAOVERLAPPED{};
            state.overlapped.hEvent = state.done.get();
            WSABUF chunk{static_cast<ULONG>(sizeof state.bytes), state.bytes};
            DWORD received = 0;
            DWORD flags = 0;
            if (::WSARecv(socket, &chunk, 1, &received, &flags, &state.overlapped, nullptr) == 0) {
                state.filled = received;
            } else if (::WSAGetLastError() == WSA_IO_PENDING) {
                state.pending = true;
            } else {
                return -1;
            }
        }
        if (state.pending) {
            const DWORD wait = ::WaitForSingleObject(
                state.done.get(), timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
            if (wait != WAIT_OBJECT_0) return -1;  // the receive stays pending for the next read
            const std::lock_guard lock(state.lock);
            state.pending = false;
            // A close by shutdown() ended the receive.
            if (state.closed) return -1;
            DWORD received = 0;
            DWORD flags = 0;
            if (!::WSAGetOverlappedResult(socket, &state.overlapped, &received, FALSE, &flags)) return -1;
            state.filled = received;
        }
        if (state.filled == 0) return 0;  // the peer has finished sending
    }
    const std::size_t count = std::min(size, state.filled - state.taken);
    std::memcpy(buffer, state.bytes + state.taken, count);
    state.taken += count;
    return static_cast<std::ptrdiff_t>(count);
}

bool Socket::write_all(std::string_view bytes) {
    if (!valid() || !state_) return false;
    // Answers are small: the system's send buffer takes them without a wait,
    // so the lock is not held for long.
    const std::lock_guard lock(state_->lock);
    if (state_->closed) return false;
    return send_until_failure(socket_of(handle_), bytes) == bytes.size();
}

// Winsock has no per-call flag for a send that must not wait, so the socket
// is non-blocking (FIONBIO) for these sends only, under the socket's lock,
// where no other send can meet the changed mode; a send that finds no room
// fails (WSAEWOULDBLOCK). Receives are overlapped, and the mode does not
// touch them.
std::size_t Socket::write_now(std::string_view bytes) {
    if (!valid() || !state_) return 0;
    const SOCKET socket = socket_of(handle_);
    const std::lock_guard lock(state_->lock);
    if (state_->closed) return 0;
    u_long non_blocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return 0;
    const std::size_t sent = send_until_failure(socket, bytes);
    // Should the mode stay non-blocking, a later write_all() fails where it
    // would have waited, and the connection ends: nothing waits for good.
    u_long blocking = 0;
    ::ioctlsocket(socket, FIONBIO, &blocking);
    return sent;
}

void Socket::shutdown_send() {
    if (!valid() || !state_) return;
    const std::lock_guard lock(state_->lock);
    if (!state_->closed) ::shutdown(socket_of(handle_), SD_SEND);
}

void Socket::shutdown() {
    if (!valid() || !state_) return;
    const SOCKET socket = socket_of(handle_);
    const std::lock_guard lock(state_->lock);
    if (state_->closed) return;
    // First the shutdown, so that a receive started after the cancel fails
    // at once (WSAESHUTDOWN); then the cancel, for one already waiting.
    ::shutdown(socket, SD_BOTH);
    if (!cancel(socket, nullptr)) {
        ::closesocket(socket);
        state_->closed = true;
    }
}

// WSAPoll: POLLRDNORM when bytes can be read without waiting, POLLHUP once
// the connection was ended or aborted, POLLERR on a failure (reported
// whether asked for or not). Each counts as something to read, since read()
// then tells which it is. WSAPoll does not see what a pending overlapped
// receive takes, so a socket whose receive is pending is readable once that
// receive has completed (its event is set), and one with received bytes not
// yet read is readable at once; neither is polled.
std::vector<std::size_t> readable(const std::vector<const Socket*>& sockets, int timeout_ms) {
    std::vector<std::size_t> ready;
    std::vector<WSAPOLLFD> waiting;
    std::vector<std::size_t> waiting_at;
    waiting.reserve(sockets.size());
    waiting_at.reserve(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const Socket::State* state = sockets[i]->state_.get();
        if (state != nullptr && state->taken < state->filled) {
            ready.push_back(i);
        } else if (state != nullptr && state->pending) {
            if (::WaitForSingleObject(state->done.get(), 0) == WAIT_OBJECT_0) ready.push_back(i);
        } else {
            waiting.push_back({socket_of(sockets[i]->handle()), POLLRDNORM, 0});
            waiting_at.push_back(i);
        }
    }
    if (!ready.empty()) timeout_ms = 0;
    if (waiting.empty()) {
        if (ready.empty() && timeout_ms > 0) ::Sleep(static_cast<DWORD>(timeout_ms));
        return ready;
    }
    if (::WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), timeout_ms) != SOCKET_ERROR) {
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].revents != 0) ready.push_back(waiting_at[i]);
        }
    }
    std::sort(ready.begin(), ready.end());
    return ready;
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
    check_sole_listener(port_);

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
    // AcceptEx writes both addresses, each with 16 bytes to spare, and
    // GetAcceptExSockaddrs points into them.
    constexpr DWORD address_size = sizeof(sockaddr_in) + 16;
    alignas(sockaddr_in) char addresses[2 * address_size];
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
                    if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1 &&
                        !cancel(listening, &overlapped)) {
                        // Closing the socket that the call would accept into
                        // ends it, so that interrupt() is not left waiting.
                        connection.reset();
                    }
                    // Waits for the call to end: `overlapped` and `addresses`
                    // are in use until then. A socket closed above is not
                    // taken, even when the call had completed first.
                    DWORD flags = 0;
                    taken =
                        ::WSAGetOverlappedResult(listening, &overlapped, &received, TRUE, &flags) != FALSE &&
                        connection;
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
        if (remote == nullptr || remote_length < static_cast<int>(sizeof(sockaddr_in)) ||
            remote->sa_family != AF_INET) {
            return Socket{handle};
        }
        sockaddr_in peer{};
        std::memcpy(&peer, remote, sizeof peer);
        return Socket{handle, ntohl(peer.sin_addr.s_addr)};
    }
    return Socket{};
}

void Listener::interrupt() {
    impl_->interrupted.store(true);
    ::SetEvent(impl_->interrupted_event.get());
}

void Listener::set_longest_queue(bool, int) {}

// No signal here (see net.h): handle() stays invalid.
ArrivalSignal::ArrivalSignal() = default;
ArrivalSignal::~ArrivalSignal() = default;
void ArrivalSignal::follow(const Listener&) {}
void ArrivalSignal::take() {}

}  // namespace quorvin::platform::net
