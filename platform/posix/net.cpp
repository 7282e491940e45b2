#include "platform/net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/error.h"

namespace quorvin::platform::net {

namespace {

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

[[noreturn]] void throw_bind_error() {
    throw Error("BindError", u"Could not bind socket. Address and port are already in use.");
}

// Sends `bytes` until all are sent or a send fails; returns how many were
// sent. MSG_NOSIGNAL: a peer that has gone away must not raise SIGPIPE.
std::size_t send_until_failure(int fd, std::string_view bytes, int flags) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, flags | MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        sent += static_cast<std::size_t>(count);
    }
    return sent;
}

}  // namespace

SocketLibrary::SocketLibrary() = default;

SocketLibrary::~SocketLibrary() = default;

std::optional<DescriptorLimit> descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    DescriptorLimit result{limit.rlim_cur, limit.rlim_max, 0};
    // Each entry of /proc/self/fd is an open descriptor; the listing's own is
    // not counted.
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.') ++result.open;
        }
        ::closedir(listing);
        if (result.open > 0) --result.open;
    }
    return result;
}

bool set_descriptor_limit(std::uint64_t soft) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || soft > limit.rlim_max) return false;
    limit.rlim_cur = static_cast<rlim_t>(soft);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

Socket::Socket(std::intptr_t handle) : handle_(handle) {}

Socket::Socket(std::intptr_t handle, std::uint32_t peer_ipv4) : handle_(handle), peer_ipv4_(peer_ipv4) {}

Socket::~Socket() {
    if (valid()) ::close(fd_of(handle_));
}

Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), peer_ipv4_(other.peer_ipv4_) {
    other.handle_ = invalid_handle;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(fd_of(handle_));
        handle_ = other.handle_;
        peer_ipv4_ = other.peer_ipv4_;
        other.handle_ = invalid_handle;
    }
    return *this;
}

// Bytes that have arrived are taken at once (MSG_DONTWAIT), without a poll
// first: a request's pieces mostly arrive before they are read for.
std::ptrdiff_t Socket::read(char* buffer, std::size_t size, int timeout_ms) {
    for (;;) {
        const ssize_t count = ::recv(fd_of(handle_), buffer, size, MSG_DONTWAIT);
        if (count >= 0) return count;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        break;
    }
    if (timeout_ms == 0) return -1;
    pollfd waiting{fd_of(handle_), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, timeout_ms);
        if (ready > 0) break;
        if (ready == 0) return -1;
        if (errno != EINTR) return -1;
    }
    for (;;) {
        const ssize_t count = ::recv(fd_of(handle_), buffer, size, 0);
        if (count >= 0) return count;
        if (errno != EINTR) return -1;
    }
}

bool Socket::write_all(std::string_view bytes) {
    return send_until_failure(fd_of(handle_), bytes, 0) == bytes.size();
}

// MSG_DONTWAIT: a send that finds no room fails (EAGAIN) instead of waiting.
std::size_t Socket::write_now(std::string_view bytes) {
    return send_until_failure(fd_of(handle_), bytes, MSG_DONTWAIT);
}

void Socket::shutdown_send() {
    if (valid()) ::shutdown(fd_of(handle_), SHUT_WR);
}

void Socket::shutdown() {
    if (valid()) ::shutdown(fd_of(handle_), SHUT_RDWR);
}

std::vector<std::size_t> readable(const std::vector<const Socket*>& sockets, int timeout_ms) {
    std::vector<pollfd> waiting;
    waiting.reserve(sockets.size());
    for (const Socket* socket : sockets) waiting.push_back({fd_of(socket->handle()), POLLIN, 0});
    std::vector<std::size_t> ready;
    if (::poll(waiting.data(), waiting.size(), timeout_ms) <= 0) return ready;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents != 0) ready.push_back(i);
    }
    return ready;
}

struct Listener::Impl {
    int fd = -1;
    std::atomic<bool> interrupted{false};
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

// Linux refuses a bind to a specific address beside a listener on the
// wildcard one of the same port, unless both set SO_REUSEPORT, which ours
// does not.
void check_sole_listener(std::uint16_t) {}

Listener::Listener(std::uint16_t port, int backlog) : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->fd < 0) throw_bind_error();
    // The server closes every connection itself, so each served scan leaves a
    // TIME_WAIT entry on this port; without SO_REUSEADDR a restart within a
    // minute would fail to bind. Linux still refuses a second listener.
    const int on = 1;
    ::setsockopt(impl_->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->fd, backlog) != 0) {
        throw_bind_error();
    }
    socklen_t length = sizeof address;
    ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

Listener::~Listener() = default;

const bool Listener::waiter_holds_a_socket = false;

// A blocking accept4: the kernel wakes exactly one of the threads waiting
// in it for each connection. interrupt() shuts the listening socket down,
// which makes every waiting accept4 fail at once (Linux).
Socket Listener::accept() {
    while (!impl_->interrupted.load()) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection =
            ::accept4(impl_->fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (connection >= 0) return Socket{connection, ntohl(peer.sin_addr.s_addr)};
        if (impl_->interrupted.load()) break;
        // A peer that gave up (ECONNABORTED) or a signal is passed over at
        // once. Any other failure (descriptors or memory run out: EMFILE,
        // ENFILE, ENOBUFS, ENOMEM) may last: pause briefly instead of
        // spinning, and go on listening.
        if (errno != EINTR && errno != ECONNABORTED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return Socket{};
}

void Listener::interrupt() {
    impl_->interrupted.store(true);
    ::shutdown(impl_->fd, SHUT_RDWR);
}

// Edge-triggered: the kernel puts the listening socket on the set's ready
// list each time it queues a connection, and epoll_wait() takes it off, so
// the set's descriptor is readable from one connection's arrival until
// take(), whether or not a thread has accepted the connection meanwhile.
// Closing the listening socket takes it out of the set.
ArrivalSignal::ArrivalSignal() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd >= 0) handle_ = fd;
}

ArrivalSignal::~ArrivalSignal() {
    if (handle_ != Socket::invalid_handle) ::close(fd_of(handle_));
}

void ArrivalSignal::follow(const Listener& listener) {
    if (handle_ == Socket::invalid_handle) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = listener.impl_->fd;
    ::epoll_ctl(fd_of(handle_), EPOLL_CTL_ADD, listener.impl_->fd, &event);
}

void ArrivalSignal::take() {
    if (handle_ == Socket::invalid_handle) return;
    epoll_event event{};
    ::epoll_wait(fd_of(handle_), &event, 1, 0);
}

// The kernel caps SOMAXCONN at its own net.core.somaxconn. A failure keeps
// the queue as it was, which costs nothing but the longer queue.
void Listener::set_longest_queue(bool longest, int backlog) {
    ::listen(impl_->fd, longest ? SOMAXCONN : backlog);
}

}  // namespace quorvin::platform::net
