#include "receiver/http_server.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <optional>

#include "common/error.h"
#include "platform/thread.h"

namespace quorvin::receiver {

int HttpServer::default_accepting_threads() {
    return platform::net::Listener::waiter_holds_a_socket ? 64 : 16;
}

// An open connection, linked into the server's list while it is served.
struct HttpServer::Connection {
    platform::net::Socket socket;
    Connection* previous = nullptr;
    Connection* next = nullptr;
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

    std::size_t write_now(std::string_view bytes) override { return socket_.write_now(bytes); }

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
    waiting_room_size_ = descriptors_allowed_ ? std::clamp<long>(*descriptors_allowed_ / 2, 1, 1024) : 1024;
    hand_off_.resume();
    // The waiting room's thread first: it is there before the system can
    // refuse threads, which is when it is needed.
    if (!start_thread(&HttpServer::waiting_room_entry)) {
        stop();
        throw Error("OutOfResources", u"Out of system resources");
    }
    int started = 0;
    for (int i = 0; i < settings.accepting_threads || started == 0; ++i) {
        if (start_thread(&HttpServer::thread_entry)) {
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
    for (Connection* connection = connections_; connection != nullptr; connection = connection->next) {
        connection->socket.shutdown();
    }
    descriptor_given_back_.notify_all();
    waiting_room_arrival_.notify_all();
    thread_ended_.wait(lock, [&] { return threads_ == 0; });
    stopping_ = false;
    lock.unlock();
    listener_.reset();
    socket_library_.reset();
}

bool HttpServer::start_thread(void (*entry)(void*)) {
    {
        std::lock_guard lock(threads_mutex_);
        // Stopping: no thread is wanted any more, as if one had been started.
        if (stopping_) return true;
        ++threads_;
    }
    bool started = false;
    try {
        started = platform::start_detached_thread(entry, this, settings.thread_stack_size);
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

// Under threads_mutex_.
void HttpServer::count_descriptor_given_back() {
    if (!descriptors_allowed_) return;
    --descriptors_taken_;
    descriptor_given_back_.notify_one();
}

void HttpServer::give_back_descriptor() {
    std::lock_guard lock(threads_mutex_);
    count_descriptor_given_back();
}

void HttpServer::thread_ended(bool gives_back_descriptor) {
    std::lock_guard lock(threads_mutex_);
    if (gives_back_descriptor) count_descriptor_given_back();
    --threads_;
    thread_ended_.notify_all();
}

void HttpServer::thread_entry(void* server) {
    static_cast<HttpServer*>(server)->accept_and_serve();
}

void HttpServer::waiting_room_entry(void* server) {
    static_cast<HttpServer*>(server)->watch_waiting_room();
}

// Each thread of the server accepts one connection, and as it accepts it
// starts its successor, a new thread that takes over the accepting: the
// accepting never waits for a connection being served, and each thread
// knows before it serves that another accepts meanwhile. It serves the
// connection, and ends. When the system refuses the successor, the
// connection goes to the waiting room, which needs no thread of its own
// for it, and this thread stays the acceptor and goes on accepting; so
// silent senders at a thread limit fill neither the threads nor the listen
// queue, where a scan that found no place would wait for the sender's
// retransmission, a second or more.
void HttpServer::accept_and_serve() {
    bool holds_descriptor = false;
    while (take_descriptor()) {
        holds_descriptor = true;
        platform::net::Socket socket = listener_->accept();
        if (!socket.valid()) break;  // stopped
        if (start_thread(&HttpServer::thread_entry)) {
            serve(std::move(socket), settings.limits);
            break;
        }
        wait_in_room(std::move(socket));  // with its descriptor
        holds_descriptor = false;
    }
    thread_ended(holds_descriptor);
}

void HttpServer::serve(platform::net::Socket socket, const ConnectionLimits& limits) {
    Connection connection{std::move(socket)};
    if (!enlist(connection)) return;
    try {
        SocketStream stream(connection.socket);
        serve_connection(stream, limits, settings.OnCommandGet,
                         [&](const HandlerWork& work) { return hand_off_.run(work); });
    } catch (...) {
        // Out of memory, most likely: the connection is closed without an
        // answer, and the server goes on.
    }
    forget(connection);
}

void HttpServer::wait_in_room(platform::net::Socket socket) {
    {
        std::lock_guard lock(threads_mutex_);
        if (!stopping_) {
            try {
                waiting_room_arrivals_.push_back(Waiting{std::move(socket), {}, false});
                waiting_room_arrival_.notify_one();
                return;
            } catch (...) {
                // No memory for it: closed unanswered.
            }
        }
    }
    socket = platform::net::Socket{};
    give_back_descriptor();
}

// The waiting room: connections that came while the system refused a
// thread for them, watched together by this one thread, started with the
// server. Each waits as it would on a thread of its own, until it sends:
// then this thread serves it, within limits_without_successor(), as the
// others wait. A sender outside the local network gets its 403 at once and
// is drained until it ends, for at most foreign_drain_limit_ms. One that
// stays silent is closed unanswered after first_bytes_timeout_ms, or sooner
// when the room is full (the oldest first), so that it never holds more than
// waiting_room_size_ descriptors. Arrivals are looked at every 10 ms while
// the room holds any; an empty room waits without a time-out.
void HttpServer::watch_waiting_room() {
    std::deque<Waiting> room;
    std::vector<const platform::net::Socket*> sockets;
    for (;;) {
        std::vector<Waiting> arrivals;
        {
            std::unique_lock lock(threads_mutex_);
            if (room.empty()) {
                waiting_room_arrival_.wait(lock,
                                           [&] { return stopping_ || !waiting_room_arrivals_.empty(); });
            }
            if (stopping_) break;
            arrivals.swap(waiting_room_arrivals_);
        }
        try {
            look_at_waiting_room(room, arrivals, sockets);
        } catch (...) {
            // No memory to watch them: what the room holds, and what came,
            // is closed unanswered, and the room goes on empty.
            for (const Waiting& arrival : arrivals) {
                if (arrival.socket.valid()) give_back_descriptor();
            }
            while (!room.empty()) leave_room(room, room.size() - 1);
        }
    }
    std::vector<Waiting> arrivals;
    {
        std::lock_guard lock(threads_mutex_);
        arrivals.swap(waiting_room_arrivals_);
    }
    for (std::size_t i = 0; i < arrivals.size(); ++i) give_back_descriptor();
    arrivals.clear();
    while (!room.empty()) leave_room(room, room.size() - 1);
    thread_ended();
}

// Takes the connection at `at` out of the room, closing it unless it was
// served and closed already, and gives its descriptor back.
void HttpServer::leave_room(std::deque<Waiting>& room, std::size_t at) {
    room.erase(room.begin() + static_cast<std::ptrdiff_t>(at));
    give_back_descriptor();
}

// One look: takes in the arrivals, closes what is over the room's size or
// past its time, waits until one of the rest has something to read or the
// next look is due, and serves or drains those that have.
void HttpServer::look_at_waiting_room(std::deque<Waiting>& room, std::vector<Waiting>& arrivals,
                                      std::vector<const platform::net::Socket*>& sockets) {
    constexpr auto look_again = std::chrono::milliseconds(10);
    {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        for (Waiting& arrival : arrivals) {
            const std::string refusal = answer_by_address(arrival.socket.peer_ipv4());
            arrival.answered = !refusal.empty();
            arrival.until =
                now + std::chrono::milliseconds(arrival.answered ? settings.limits.foreign_drain_limit_ms
                                                                 : settings.limits.first_bytes_timeout_ms);
            if (arrival.answered) {
                if (!arrival.socket.write_all(refusal)) arrival.until = now;
                arrival.socket.shutdown_send();
            }
            room.push_back(std::move(arrival));
        }
        arrivals.clear();
        while (room.size() > static_cast<std::size_t>(waiting_room_size_)) leave_room(room, 0);
        for (std::size_t i = room.size(); i-- > 0;) {
            if (room[i].until <= now) leave_room(room, i);
        }
        if (room.empty()) return;
    }

    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point wake = now + look_again;
    sockets.clear();
    for (const Waiting& waiting : room) {
        sockets.push_back(&waiting.socket);
        wake = std::min(wake, waiting.until);
    }
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const std::vector<std::size_t> ready =
        platform::net::readable(sockets, static_cast<int>(std::clamp<long long>(timeout, 0, 10)));
    for (auto at = ready.rbegin(); at != ready.rend(); ++at) {
        Waiting& waiting = room[*at];
        if (waiting.answered) {
            char discard[4096];
            if (waiting.socket.read(discard, sizeof discard, 0) > 0) continue;
        } else {
            serve(std::move(waiting.socket), limits_without_successor_);
        }
        leave_room(room, *at);
    }
}

bool HttpServer::enlist(Connection& connection) {
    std::lock_guard lock(threads_mutex_);
    if (stopping_) return false;  // accepted as the server stopped: closed unanswered
    connection.next = connections_;
    if (connections_ != nullptr) connections_->previous = &connection;
    connections_ = &connection;
    return true;
}

void HttpServer::forget(Connection& connection) {
    // The connection leaves the list before its socket is closed, so that
    // stop() never shuts down a closed handle; the socket library outlives
    // the socket, since stop() ends it only once this thread has ended.
    {
        std::lock_guard lock(threads_mutex_);
        (connection.previous != nullptr ? connection.previous->next : connections_) = connection.next;
        if (connection.next != nullptr) connection.next->previous = connection.previous;
    }
    connection.socket = platform::net::Socket{};
}

}  // namespace quorvin::receiver
