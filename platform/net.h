// TCP sockets, as the scan server needs them: one IPv4 listener and the
// connections it accepts. Implementations: posix/ (Linux), win32/ (Winsock 2.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvin::platform::net {

// Keeps the system's socket library started while it lives. Throws Error
// with "Error on loading Winsock2 library (ws2_32.dll): <reason>" when it
// cannot be started (Windows); nothing to start on Linux.
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
};

// One connected stream socket, owned: destruction closes it.
class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t handle);
    // An accepted connection, with the IPv4 address (host byte order) of its
    // peer as the accept gave it.
    Socket(std::intptr_t handle, std::uint32_t peer_ipv4);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return handle_ != invalid_handle; }
    std::intptr_t handle() const { return handle_; }

    // Reads what has arrived, up to `size` bytes, waiting at most
    // `timeout_ms` for the first one. Returns the byte count, 0 when the peer
    // has finished sending, or -1 on time-out, error or shutdown(). A time-out
    // loses nothing: bytes that come after it go to the next read().
    std::ptrdiff_t read(char* buffer, std::size_t size, int timeout_ms);

    // Writes all of `bytes`; false when the connection failed.
    bool write_all(std::string_view bytes);

    // Writes what the system takes of `bytes` at once, never waiting for
    // room, and returns how many bytes it took (0 also when the connection
    // failed).
    std::size_t write_now(std::string_view bytes);

    // Ends the sending direction only (a half-close): the peer reads the end
    // of the stream after all that was written, and reading goes on.
    void shutdown_send();

    // Ends both directions. Safe to call from another thread while read()
    // waits there: that read returns promptly, and so does every later one.
    // On Windows, where a pending receive is cancelled, a cancel that fails
    // closes the socket instead, so that no read is left waiting.
    void shutdown();

    // The peer's IPv4 address (host byte order) as Listener::accept() got
    // it with the connection, at no extra cost; nullopt for other sockets.
    std::optional<std::uint32_t> peer_ipv4() const { return peer_ipv4_; }

    static constexpr std::intptr_t invalid_handle = -1;

private:
    friend std::vector<std::size_t> readable(const std::vector<const Socket*>& sockets, int timeout_ms);

    // What the platform keeps of a connection beside its handle: on Windows
    // the receive that stays pending across reads, and the lock under which
    // shutdown() may close the handle. Linux has none, and a shared_ptr lets
    // it leave the type undefined.
    struct State;

    std::intptr_t handle_ = invalid_handle;
    std::optional<std::uint32_t> peer_ipv4_;
    std::shared_ptr<State> state_;
};

// Waits at most `timeout_ms` until one or more of `sockets` have something to
// read: bytes, the peer's end of sending, or a reset. Returns the positions
// of those in `sockets`, in order; empty on time-out, or when the system
// refuses the wait. Meant for sockets that are not being read meanwhile,
// such as connections read only once this said they had something.
std::vector<std::size_t> readable(const std::vector<const Socket*>& sockets, int timeout_ms);

// A listening TCP socket on every local IPv4 address (0.0.0.0).
class Listener {
public:
    // Whether each thread waiting in accept() holds a socket of its own,
    // made ahead for the connection it will take (Windows: an AcceptEx
    // call), rather than only waiting on the listener (Linux).
    static const bool waiter_holds_a_socket;

    // Binds and listens with the given backlog; port 0 lets the system pick
    // one (tests). Any failure to create, bind or listen throws Error with
    // "Could not bind socket. Address and port are already in use.". On
    // Linux the socket has SO_REUSEADDR, so that a restart is not refused
    // because of the program's own closed connections in TIME_WAIT (Linux
    // still refuses a second listener); Windows binds without any option,
    // and since it lets 0.0.0.0 be bound beside another program's listener
    // on a specific address of the same port, such a listener, found after
    // listening, fails the same way.
    Listener(std::uint16_t port, int backlog);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The port actually bound.
    std::uint16_t port() const { return port_; }

    // Waits for the next connection. Several threads may wait at once; the
    // system gives each connection to one of them. Returns an invalid Socket
    // once interrupt() has been called. A failed accept of one connection
    // (the peer gave up, descriptors ran out) is retried, after a short
    // pause.
    Socket accept();

    // From another thread: makes every waiting accept() return, and every
    // later one too.
    void interrupt();

    // Makes the listen queue the longest the system allows (true) or
    // `backlog` long again (false), while threads may wait in accept().
    // Linux takes a new backlog from a second listen(); Winsock keeps the
    // first ("If the listen function is called on an already listening
    // socket, it will return success without changing the value for the
    // backlog parameter"), so on Windows this does nothing, where the
    // descriptors it is needed for are not limited anyway.
    void set_longest_queue(bool longest, int backlog);

private:
    friend class ArrivalSignal;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// Tells the main thread's loop that a connection has come to a listener,
// the moment the system queues it, before a thread has accepted it: a
// descriptor that becomes readable at each new connection, and that take()
// makes unreadable until the next (Linux: an epoll set holding the
// listening socket, edge-triggered). Where there is none, handle() is
// Socket::invalid_handle and nothing is signalled: when the system gives no
// epoll set, and on Windows, whose message loop hears of a socket only
// through WSAAsyncSelect, whose FD_ACCEPT is re-armed by accept() and
// WSAAccept, while the connections here are taken by AcceptEx calls.
class ArrivalSignal {
public:
    ArrivalSignal();
    ~ArrivalSignal();
    ArrivalSignal(const ArrivalSignal&) = delete;
    ArrivalSignal& operator=(const ArrivalSignal&) = delete;

    // Signals the connections that come to `listener` from now on, until
    // the listener is destroyed.
    void follow(const Listener& listener);

    std::intptr_t handle() const { return handle_; }

    // Makes the descriptor unreadable until the next connection comes.
    void take();

private:
    std::intptr_t handle_ = Socket::invalid_handle;
};

// Throws the Error of a failed bind ("Could not bind socket. Address and
// port are already in use.") when another program listens on `port` at a
// specific IPv4 address of this PC, beside our listener on 0.0.0.0 (see
// Listener). Windows lets such a listener bind after ours too, and the
// connections to its address then go to it; Linux refuses that bind, so
// there this never throws.
void check_sole_listener(std::uint16_t port);

// One IPv4 subnet of an interface of this PC, in host byte order.
struct Ipv4Subnet {
    std::uint32_t address = 0;  // the interface's own address
    std::uint32_t mask = 0;     // its netmask (prefix length as leading ones)
};

// The subnets of the PC's IPv4 interfaces that are up, as the system lists
// them now (Linux: getifaddrs; Windows: GetAdaptersAddresses). Empty when
// the system cannot list them.
std::vector<Ipv4Subnet> own_ipv4_subnets();

// One IPv4 address of one of the PC's interfaces.
struct Ipv4Interface {
    std::uint32_t address = 0;  // host byte order
    int prefix_length = 0;      // 0 to 32
    bool up = false;            // running: switched on, and with a link (cable in, Wi-Fi joined)
    bool loopback = false;
    bool has_default_gateway = false;  // the interface carries a default route
};

// Every IPv4 address of the PC's interfaces, in the order the system lists
// them (Linux: getifaddrs and the main routing table; Windows:
// GetAdaptersAddresses with gateways). Empty when the system cannot list
// them. Cheap on Linux (well under a millisecond); on Windows it can take
// tens of milliseconds, so the main thread reads it only at start-up.
std::vector<Ipv4Interface> ipv4_interfaces();

// The PC's own host names, in UTF-8, as a sender set up with the PC's name
// puts them in its requests' Host (Linux: gethostname(); Windows: the DNS
// host name and the NetBIOS computer name of GetComputerNameExW, which the
// system reads from the registry at its start, so a rename counts only
// after a restart). A name the system cannot give is left out, and one it
// gives twice, in any letter case, is listed once.
std::vector<std::string> own_host_names();

// The process's limit on open descriptors, which every socket counts against
// (Linux: RLIMIT_NOFILE), and how many are open; nullopt where sockets have
// no such limit (Windows: they are kernel handles) or it cannot be read.
struct DescriptorLimit {
    std::uint64_t soft = 0;  // what is enforced now
    std::uint64_t hard = 0;  // the most that the soft limit may be raised to
    std::uint64_t open = 0;  // descriptors open in the process now (Linux: /proc/self/fd)
};
std::optional<DescriptorLimit> descriptor_limit();

// Sets the soft limit on open descriptors, at most the hard one; false when
// the system refuses, or has no such limit.
bool set_descriptor_limit(std::uint64_t soft);

}  // namespace quorvin::platform::net
