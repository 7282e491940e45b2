#include "receiver/http_server.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

#include "common/error.h"
#include "platform/thread.h"

namespace quorvin::receiver {

int HttpServer::default_accepting_threads() {
    return platform::net::Listener::waiter_holds_a_socket ? 64 : 16;
}

struct HttpServer::Connection {
    platform::net::Socket socket;
};

// The successor that takes over the accepting from the thread serving a
// connection. The thread starts it at once, as it accepts: the accepting
// never waits for this connection, and the thread knows before it serves
// whether it is the last one left to accept. One the system refused a
// thread serves within limits_without_successor() rather than sit on a
// silent sender while others wait to be accepted, and tries once more when
// its connection ends; if that fails too, it stays the acceptor and goes
// back to accepting.
class HttpServer::Successor {
public:
    explicit Successor(HttpServer& server) : server_(server) {}
    // Starts it, unless it has been started.
    void start() {
        if (!started_) started_ = server_.start_thread();
    }
    bool started() const { return started_; }

private:
    HttpServer& server_;
    bool started_ = false;
};

// The accepted socket as serve_connection() sees it, on the real clock.
class HttpServer::SocketStream final : public Stream {
public:
    explicit SocketStream(platform::net::Socket& socket) : socket_(socket) {}

    Clock::time_point now() override { return Clock::now(); }

    std::ptrdiff_t read(char* buffer, std::size_t size, Clock::time_point deadline) override {
        return socket_.read(buffer, size, milliseconds_until(deadline));
    }

    bool write_all(std::string_view bytes) override { return socket_.write_all(bytes); }

    void shutdown_send() override { socket_.shutdown_send(); }

    std::optional<std::uint32_t> peer_ipv4() const override { return socket_.peer_ipv4(); }

private:
    // Milliseconds from now until `deadline`, rounded up; 0 once it has passed.
    static int milliseconds_until(Clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
    }

    platform::net::Socket& socket_;
};

std::uint16_t HttpServer::port() const {
    return listener_ ? listener_->port() : 0;
}

void HttpServer::set_active(bool active) {
    if (active == this->active()) return;
    if (!active) {
        stop();
        return;
    }
    // Each step may throw; whatever was done is undone, so a failed start
    // leaves the server inactive.
    auto library = std::make_unique<platform::net::SocketLibrary>();
    if (const auto limit = platform::net::descriptor_limit(); limit && limit->soft < limit->hard) {
        platform::net::set_descriptor_limit(limit->hard);
    }
    listener_ = std::make_unique<platform::net::Listener>(settings.DefaultPort, settings.ListenQueue);
    socket_library_ = std::move(library);
    limits_without_successor_ = limits_without_successor(settings.limits);
    // The connections may take what is left under the limit once the
    // program's own descriptors and the reserve are counted. With the table
    // full, the main thread could open neither the settings file nor what
    // the display needs for an error box, and the display connection can
    // wait for good on a reply whose descriptor the kernel could not pass;
    // so the reserve is kept, and at least one connection is always allowed.
    descriptors_allowed_.reset();
    if (const auto limit = platform::net::descriptor_limit()) {
        const auto left = static_cast<long long>(limit->soft) - static_cast<long long>(limit->open) -
                          settings.descriptor_reserve;
        descriptors_allowed_ = static_cast<long>(std::clamp<long long>(left, 1, LONG_MAX));
    }
    hand_off_.resume();
    int started = 0;
    for (int i = 0; i < settings.accepting_threads || started == 0; ++i) {
        if (start_thread()) {
            ++started;
        } else if (started == 0) {
            stop();
            throw Error("OutOfResources", u"Out of system resources");
        } else {
            break;  // fewer threads waiting to accept; one is enough to serve
        }
    }
}

// No new connections, no more work for the main thread, and every open
// connection ended without an answer. The main thread may be the caller, so
// nothing here waits on it. Nothing here reports a failure, so that the
// destructor can stop; a lock or a wait that the system refuses ends the
// program rather than leave threads running on a destroyed server.
void HttpServer::stop() noexcept {
    if (!listener_) return;
    listener_->interrupt();
    hand_off_.stop();
    std::unique_lock lock(threads_mutex_);
    stopping_ = true;
    for (Connection* connection : connections_) connection->socket.shutdown();
    descriptor_given_back_.notify_all();
    thread_ended_.wait(lock, [&] { return threads_ == 0; });
    stopping_ = false;
    lock.unlock();
    listener_.reset();
    socket_library_.reset();
}

bool HttpServer::start_thread() {
    {
        std::lock_guard lock(threads_mutex_);
        // Stopping: no thread is wanted any more, as if one had been started.
        if (stopping_) return true;
        ++threads_;
    }
    bool started = false;
    try {
        started =
            platform::start_detached_thread(&HttpServer::thread_entry, this, settings.thread_stack_size);
    } catch (...) {
        // No memory to start it: as when the system refuses the thread.
    }
    if (!started) thread_ended();
    return started;
}

// Waits until a descriptor may be taken for the next connection; false when
// the server is stopping instead.
bool HttpServer::take_descriptor() {
    std::unique_lock lock(threads_mutex_);
    if (!descriptors_allowed_) return !stopping_;
    descriptor_given_back_.wait(lock,
                                [&] { return stopping_ || descriptors_taken_ < *descriptors_allowed_; });
    if (stopping_) return false;
    ++descriptors_taken_;
    return true;
}

void HttpServer::give_back_descriptor() {
    std::lock_guard lock(threads_mutex_);
    if (!descriptors_allowed_) return;
    --descriptors_taken_;
    descriptor_given_back_.notify_one();
}

void HttpServer::thread_ended() {
    std::lock_guard lock(threads_mutex_);
    --threads_;
    thread_ended_.notify_all();
}

void HttpServer::thread_entry(void* server) {
    static_cast<HttpServer*>(server)->accept_and_serve();
}

// Each thread of the server: accepts a connection and serves it, then ends,
// the accepting having passed to a successor on the way. When no successor
// can be started, the thread stays the acceptor: it serves the connection it
// holds all the same and goes back to accepting afterwards.
void HttpServer::accept_and_serve() {
    while (take_descriptor()) {
        std::optional<Connection> connection(std::in_place, Connection{listener_->accept()});
        if (!connection->socket.valid()) {  // stopped
            give_back_descriptor();
            break;
        }
        Successor successor(*this);
        if (enlist(*connection)) {
            try {
                successor.start();
                SocketStream stream(connection->socket);
                serve_connection(stream, successor.started() ? settings.limits : limits_without_successor_,
                                 [&](const RequestInfo& info, ResponseInfo& response) {
                                     return hand_off_.run([&] { settings.OnCommandGet(info, response); });
                                 });
            } catch (...) {
                // Out of memory, most likely: the connection is closed without
                // an answer, and the server goes on.
            }
            forget(*connection);
        }
        connection.reset();  // closed, if forget() has not closed it
        give_back_descriptor();
        successor.start();
        if (successor.started()) break;
    }
    thread_ended();
}

bool HttpServer::enlist(Connection& connection) {
    std::lock_guard lock(threads_mutex_);
    if (stopping_) return false;  // accepted as the server stopped: closed unanswered
    try {
        connections_.insert(&connection);
    } catch (...) {
        return false;  // no memory for it: closed unanswered
    }
    return true;
}

void HttpServer::forget(Connection& connection) {
    // The socket is closed before the connection leaves the set, so that
    // stop() cannot end the socket library while it is still open, and
    // under the lock, so that stop() never shuts down a closed handle.
    std::lock_guard lock(threads_mutex_);
    connection.socket = platform::net::Socket{};
    connections_.erase(&connection);
}

}  // namespace quorvin::receiver
