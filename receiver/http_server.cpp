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

// The moments at which the thread serving a connection asks successor_due()
// whether to hand the accepting on now.
enum class HttpServer::Moment {
    accepted,                 // it has just taken the connection
    read_would_wait,          // the sender's next bytes are not there within short_wait
    main_thread_would_sleep,  // the hand-off's spin ended without the answer
    answered,                 // the answer is written and the sending side closed
    connection_ended,         // the connection is closed, answered or not
};

namespace {

// How long a read waits for a sender's bytes before the thread that still
// owes its successor starts it: a sender's request usually comes right
// behind its connection.
constexpr std::chrono::milliseconds short_wait{1};

}  // namespace

// When the thread that accepted a connection starts the successor that takes
// over the accepting. It starts one:
// - on accepting, when more connections already wait in the listen queue,
//   when fewer than half of the accepting threads still wait in accept (a
//   burst is coming in), or when the system has refused the server a thread
//   within the last 10 s (a connection's idle limit): the thread then knows
//   before it serves whether it is the last one left to accept, and if so
//   serves within limits_without_successor() rather than sit on a silent
//   sender while others wait to be accepted;
// - before a read that would wait for the sender's bytes longer than
//   short_wait, and before it sleeps waiting for the main thread: those
//   waits may last;
// - once its answer is written and half-closed, off the scan's way, and
//   when the connection ends, at the latest.
// After a refusal the next try is when the connection ends. At most one
// successor per thread; a thread that could start none stays the acceptor
// and goes back to accepting after its connection.
bool HttpServer::successor_due(Moment moment, int still_accepting) {
    if (moment != Moment::accepted) return true;
    return still_accepting < settings.accepting_threads / 2 || listener_->connection_waiting() ||
           refused_lately();
}

bool HttpServer::refused_lately() const {
    const auto last = last_refusal_.load(std::memory_order_relaxed);
    if (last == never_refused) return false;
    const auto since =
        std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(last);
    return since < std::chrono::seconds(10);
}

// The successor that the thread serving a connection owes.
class HttpServer::Successor {
public:
    Successor(HttpServer& server, int still_accepting) : server_(server), still_accepting_(still_accepting) {}
    void at(Moment moment) {
        if (started_ || (refused_ && moment != Moment::connection_ended)) return;
        if (!server_.successor_due(moment, still_accepting_)) return;
        started_ = server_.start_thread();
        refused_ = !started_;
    }
    bool started() const { return started_; }
    // Whether the last try to start it failed.
    bool refused() const { return refused_; }

private:
    HttpServer& server_;
    int still_accepting_;
    bool started_ = false;
    bool refused_ = false;
};

// The accepted socket as serve_connection() sees it, on the real clock, with
// the successor's moments on its reads and its half-close.
class HttpServer::SocketStream final : public Stream {
public:
    SocketStream(platform::net::Socket& socket, Successor& successor)
        : socket_(socket), successor_(successor) {}

    Clock::time_point now() override { return Clock::now(); }

    std::ptrdiff_t read(char* buffer, std::size_t size, Clock::time_point deadline) override {
        if (!successor_.started()) {
            const std::ptrdiff_t count = socket_.read(buffer, size, static_cast<int>(short_wait.count()));
            if (count >= 0) return count;
            successor_.at(Moment::read_would_wait);
        }
        return socket_.read(buffer, size, milliseconds_until(deadline));
    }

    bool write_all(std::string_view bytes) override { return socket_.write_all(bytes); }

    // The half-close comes before a successor is started: the sender, told
    // first, closes after us, and its ports do not wait in TIME_WAIT.
    void shutdown_send() override {
        socket_.shutdown_send();
        successor_.at(Moment::answered);
    }

    std::optional<std::uint32_t> peer_ipv4() const override { return socket_.peer_ipv4(); }

private:
    // Milliseconds from now until `deadline`, rounded up; 0 once it has passed.
    static int milliseconds_until(Clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
    }

    platform::net::Socket& socket_;
    Successor& successor_;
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
    if (!started) {
        last_refusal_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                            std::memory_order_relaxed);
        thread_ended();
    }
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
        accepting_.fetch_add(1, std::memory_order_relaxed);
        std::optional<Connection> connection(std::in_place, Connection{listener_->accept()});
        const int still_accepting = accepting_.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (!connection->socket.valid()) {  // stopped
            give_back_descriptor();
            break;
        }
        Successor successor(*this, still_accepting);
        if (enlist(*connection)) {
            try {
                successor.at(Moment::accepted);
                SocketStream stream(connection->socket, successor);
                serve_connection(stream, successor.refused() ? limits_without_successor_ : settings.limits,
                                 [&](const RequestInfo& info, ResponseInfo& response) {
                                     return hand_off_.run(
                                         [&] { settings.OnCommandGet(info, response); },
                                         [&]() noexcept { successor.at(Moment::main_thread_would_sleep); });
                                 });
            } catch (...) {
                // Out of memory, most likely: the connection is closed without
                // an answer, and the server goes on.
            }
            forget(*connection);
        }
        connection.reset();  // closed, if forget() has not closed it
        give_back_descriptor();
        successor.at(Moment::connection_ended);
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
