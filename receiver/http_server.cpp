#include "receiver/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <optional>

#include "common/error.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace quorvin::receiver {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection must have been silent before it gives way to a new
// one, when no descriptor is left for the new one.
constexpr auto grace = std::chrono::seconds(1);

// The most connections the waiting room holds, which bounds its poll set
// where descriptors are not limited (Windows).
constexpr std::size_t waiting_room_size = 1024;

}  // namespace

int HttpServer::default_accepting_threads() {
    return platform::net::Listener::waiter_holds_a_socket ? 64 : 16;
}

// An open connection, with its descriptor's slot, linked into the server's
// list while it is open. The socket is closed before the slot is given back.
struct HttpServer::Connection {
    DescriptorSlots::Slot slot;
    platform::net::Socket socket;
    std::atomic<Clock::rep> last_heard{Clock::now().time_since_epoch().count()};  // accepted, or bytes came
    std::atomic<bool> giving_way{false};  // shut down for a new connection
    Connection* previous = nullptr;
    Connection* next = nullptr;
};

// A connection's socket as an Exchange sees it, on the real clock; each
// read that brings bytes marks the connection as heard.
class HttpServer::SocketStream final : public Stream {
public:
    explicit SocketStream(Connection& connection) : connection_(connection) {}

    Clock::time_point now() override { return Clock::now(); }

    std::ptrdiff_t read(char* buffer, std::size_t size, Clock::time_point deadline) override {
        const std::ptrdiff_t count = connection_.socket.read(buffer, size, milliseconds_until(deadline));
        if (count > 0) connection_.last_heard = Clock::now().time_since_epoch().count();
        return count;
    }

    bool write_all(std::string_view bytes) override { return connection_.socket.write_all(bytes); }

    std::size_t write_now(std::string_view bytes) override { return connection_.socket.write_now(bytes); }

    void shutdown_send() override { connection_.socket.shutdown_send(); }

    std::optional<std::uint32_t> peer_ipv4() const override { return connection_.socket.peer_ipv4(); }

private:
    // Milliseconds from now until `deadline`, rounded up; 0 once it has passed.
    static int milliseconds_until(Clock::time_point deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
    }

    Connection& connection_;
};

// A connection being served: listed as open while it is, with the exchange
// that serves it, on its thread or in the waiting room.
struct HttpServer::Served {
    Served(HttpServer& server, DescriptorSlots::Slot slot, platform::net::Socket socket)
        : server(server), connection{std::move(slot), std::move(socket)} {}
    ~Served() {
        if (listed) server.forget(connection);
    }
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    HttpServer& server;
    Connection connection;
    bool listed = false;
    SocketStream stream{connection};
    std::optional<Exchange> exchange;
};

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() {
    stop();
}

std::uint16_t HttpServer::port() const {
    return listener_ ? listener_->port() : 0;
}

// A sender sends its request as its connect returns, so on the local
// network the request follows the connection's arrival by the sender's own
// step from connect to send, and less than a round trip; a request later
// than this wakes the main thread through its loop, as any would. The main
// thread's loop waits this long at most for a connection whose peer never
// sends, which no user can see.
bool HttpServer::connection_arrived() {
    constexpr auto arrival_wait = std::chrono::milliseconds(2);
    arrivals_.take();
    hand_off_.await_work(arrival_wait);
    return hand_off_.run_pending();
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
    arrivals_.follow(*listener_);
    socket_library_ = std::move(library);
    // The connections may take what is left under the limit once the
    // program's own descriptors and the reserve are counted. With the table
    // full, the main thread could open neither the settings file nor what
    // the display needs for an error box, and the display connection can
    // wait for good on a reply whose descriptor the kernel could not pass;
    // so the reserve is kept, and at least one connection is always allowed.
    std::optional<long> allowed;
    if (const auto limit = platform::net::descriptor_limit()) {
        const auto left = static_cast<long long>(limit->soft) - static_cast<long long>(limit->open) -
                          settings.descriptor_reserve;
        allowed = static_cast<long>(std::clamp<long long>(left, 1, LONG_MAX));
    }
    slots_.set_count(allowed);
    longest_queue_ = false;
    acceptors_ = 0;
    slots_.resume();
    hand_off_.resume();
    // The waiting room's thread first: it is there before the system can
    // refuse threads, which is when it is needed.
    if (!start_thread(&HttpServer::waiting_room_entry)) {
        stop();
        throw Error("OutOfResources", u"Out of system resources");
    }
    int started = 0;
    for (int i = 0; i < settings.accepting_threads || started == 0; ++i) {
        if (start_acceptor()) {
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
    slots_.interrupt();
    std::unique_lock lock(threads_mutex_);
    stopping_ = true;
    for (Connection* connection = connections_; connection != nullptr; connection = connection->next) {
        connection->socket.shutdown();
    }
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

void HttpServer::thread_ended() {
    std::lock_guard lock(threads_mutex_);
    --threads_;
    thread_ended_.notify_all();
}

void HttpServer::thread_entry(void* server) {
    static_cast<HttpServer*>(server)->accept_and_serve();
}

void HttpServer::waiting_room_entry(void* server) {
    static_cast<HttpServer*>(server)->watch_waiting_room();
}

// Who accepts next. A thread takes a descriptor slot, waits in accept,
// takes one connection and serves it to the end; then it goes back for a
// slot and accept again, unless as many threads as the settings want are
// there already (waiting in accept, or for a slot), and then it ends. So
// one sender at a time, as a phone sends, is served by the same few
// threads and starts none. A thread that takes a connection when fewer
// than half the threads that should wait in accept are left in accept
// itself starts a successor first, a new thread that goes for a slot and
// accept in its place, so that the accepting never waits for connections
// being served however many come at once. With no descriptor left, the
// threads all wait for a slot and each accept starts a successor: each
// of those threads lets a silent connection give way at each of its
// looks, so that their number, kept whole, sets how soon a scan in the
// listen queue gets a place. When the system refuses the successor, the
// connection goes to the waiting room, which needs no thread of its own
// for it, and this thread goes on accepting; so silent senders at a thread
// limit fill neither the threads nor the listen queue, where a scan that
// found no place would wait for the sender's retransmission, a second or
// more.
void HttpServer::accept_and_serve() {
    for (;;) {
        std::optional<DescriptorSlots::Slot> slot = take_slot();
        platform::net::Socket socket;
        int left = 0;  // the threads still in accept
        if (slot) {
            ++accepting_;
            socket = listener_->accept();
            left = --accepting_;
        }
        --acceptors_;
        if (!socket.valid()) break;  // stopped
        std::unique_ptr<Served> served;
        try {
            served = open_connection(std::move(*slot), std::move(socket));
        } catch (...) {
            // Out of memory, most likely: the connection is closed without
            // an answer, and the server goes on.
        }
        if (2 * left < settings.accepting_threads && !start_acceptor()) {
            ++acceptors_;
            if (served && served->exchange->open()) wait_in_room(std::move(served));
            continue;
        }
        if (served) serve_to_end(*served);
        served.reset();  // closed, and its descriptor given back, before the next accept
        if (!accept_again()) break;
    }
    thread_ended();
}

// Counts this thread as waiting again, unless as many as the settings want
// are already there; never more than that, however many ask at once.
bool HttpServer::accept_again() {
    int acceptors = acceptors_.load();
    do {
        if (acceptors >= settings.accepting_threads) return false;
    } while (!acceptors_.compare_exchange_weak(acceptors, acceptors + 1));
    return true;
}

// Starts a thread that waits in accept, counted as waiting from now on.
bool HttpServer::start_acceptor() {
    ++acceptors_;
    if (start_thread(&HttpServer::thread_entry)) return true;
    --acceptors_;
    return false;
}

// A slot for the next connection, taken before it is accepted, so that the
// accept never fails for want of a descriptor; nullopt once the server is
// stopping. When none is left, a connection gives way (see give_way()).
std::optional<DescriptorSlots::Slot> HttpServer::take_slot() {
    for (;;) {
        std::optional<DescriptorSlots::Slot> slot = slots_.try_take();
        fit_listen_queue(!slot);
        if (slot) return slot;
        if (!slots_.wait_for_free(give_way())) return std::nullopt;
    }
}

// The listen queue's length: the settings' ListenQueue while descriptors
// are free, and the longest the system allows from the moment a new
// connection finds none left until a quarter are free again. With none
// left, each connection waits for one to give way; those that find the
// short queue full are dropped by the kernel and wait for their senders'
// next SYN, a second or more, while the peers that gave way come back at
// once and take the places. In the long queue a scan waits its turn
// instead.
void HttpServer::fit_listen_queue(bool none_left) {
    const bool longest = none_left || (longest_queue_.load() && !slots_.quarter_free());
    if (longest == longest_queue_.load()) return;
    std::lock_guard lock(threads_mutex_);
    if (longest == longest_queue_.load()) return;
    listener_->set_longest_queue(longest, settings.ListenQueue);
    longest_queue_ = longest;
}

// When no descriptor is left for a new connection, the connection that has
// been silent longest is shut down, once it has been silent for the grace,
// and the new one takes its place when its descriptor comes back: peers
// that send nothing cannot keep scans waiting in the listen queue (as nginx
// takes back its idle connections when it runs out of them). Silence
// counts from the accept or the last bytes that came, so a peer sending a
// request, or still sending after its answer, keeps its place. Returns when
// to look again if no descriptor has come back by then.
Clock::time_point HttpServer::give_way() {
    const Clock::time_point now = Clock::now();
    const auto retry = std::chrono::milliseconds(100);
    std::lock_guard lock(threads_mutex_);
    Connection* silent_longest = nullptr;
    for (Connection* connection = connections_; connection != nullptr; connection = connection->next) {
        if (connection->giving_way) continue;
        if (silent_longest == nullptr || connection->last_heard < silent_longest->last_heard) {
            silent_longest = connection;
        }
    }
    // None open: every slot is held by a thread waiting in accept.
    if (silent_longest == nullptr) return now + retry;
    const Clock::time_point heard{Clock::duration(silent_longest->last_heard.load())};
    if (heard + grace > now) return std::min(heard + grace, now + retry);
    silent_longest->giving_way = true;
    silent_longest->socket.shutdown();
    return now + retry;
}

// Lists the accepted connection as open, and starts its exchange; nullptr
// once the server is stopping.
std::unique_ptr<HttpServer::Served> HttpServer::open_connection(DescriptorSlots::Slot slot,
                                                                platform::net::Socket socket) {
    auto served = std::make_unique<Served>(*this, std::move(slot), std::move(socket));
    if (!enlist(served->connection)) return nullptr;  // accepted as the server stopped: closed unanswered
    served->listed = true;
    served->exchange.emplace(served->stream, settings.limits, settings.OnCommandGet, run_handler_);
    return served;
}

void HttpServer::serve_to_end(Served& served) {
    try {
        served.exchange->serve_to_end();
    } catch (...) {
        // Out of memory, most likely: the connection is closed without an
        // answer, and the server goes on.
    }
}

void HttpServer::wait_in_room(std::unique_ptr<Served> served) {
    std::lock_guard lock(threads_mutex_);
    if (stopping_) return;  // closed unanswered
    try {
        waiting_room_arrivals_.push_back(std::move(served));
        waiting_room_arrival_.notify_one();
    } catch (...) {
        // No memory for it: closed unanswered.
    }
}

// The waiting room: connections that came while the system refused a
// thread for them, served together by this one thread, started with the
// server. Each is served by an exchange of its own, as on a thread of its
// own and within the same limits, but the room reads only what has arrived
// and so never waits on one of them: a sender that trickles, or holds its
// drain open, costs only its own time. When the room is full, the
// connection in it silent longest gives way. Arrivals are looked at every
// 10 ms while the room holds any; an empty room waits without a time-out.
void HttpServer::watch_waiting_room() {
    std::vector<std::unique_ptr<Served>> room;
    std::vector<std::unique_ptr<Served>> arrivals;
    std::vector<const platform::net::Socket*> sockets;
    for (;;) {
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
            arrivals.clear();
            room.clear();
        }
    }
    {
        std::lock_guard lock(threads_mutex_);
        arrivals.swap(waiting_room_arrivals_);
    }
    arrivals.clear();
    room.clear();
    thread_ended();
}

// One look: takes in the arrivals, lets the silent longest give way while
// the room is over its size, closes those that are done with, waits until
// one of the rest has something to read or the next look is due, and hands
// what each has to its exchange.
void HttpServer::look_at_waiting_room(std::vector<std::unique_ptr<Served>>& room,
                                      std::vector<std::unique_ptr<Served>>& arrivals,
                                      std::vector<const platform::net::Socket*>& sockets) {
    constexpr auto look_again = std::chrono::milliseconds(10);
    for (std::unique_ptr<Served>& arrival : arrivals) room.push_back(std::move(arrival));
    arrivals.clear();
    const auto close = [&](std::size_t at) {
        room[at] = std::move(room.back());
        room.pop_back();
    };
    while (room.size() > waiting_room_size) {
        const auto silent_longest = std::min_element(
            room.begin(), room.end(),
            [](const auto& a, const auto& b) { return a->connection.last_heard < b->connection.last_heard; });
        close(static_cast<std::size_t>(silent_longest - room.begin()));
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t at = room.size(); at-- > 0;) {
        const Served& waiting = *room[at];
        if (!waiting.exchange->open() || waiting.connection.giving_way ||
            waiting.exchange->deadline() <= now) {
            close(at);
        }
    }
    if (room.empty()) return;

    Clock::time_point wake = now + look_again;
    sockets.clear();
    for (const auto& waiting : room) {
        sockets.push_back(&waiting->connection.socket);
        wake = std::min(wake, waiting->exchange->deadline());
    }
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    const std::vector<std::size_t> ready =
        platform::net::readable(sockets, static_cast<int>(std::clamp<long long>(timeout, 0, 10)));
    std::array<char, 4096> chunk;
    for (const std::size_t at : ready) {
        Served& waiting = *room[at];
        waiting.exchange->take(chunk.data(), waiting.stream.read(chunk.data(), chunk.size(), Clock::now()));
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
    // neither stop() nor give_way() ever shuts down a closed handle; the
    // socket library outlives the socket, since stop() ends it only once
    // every thread has ended.
    bool load_ended = false;
    {
        std::lock_guard lock(threads_mutex_);
        (connection.previous != nullptr ? connection.previous->next : connections_) = connection.next;
        if (connection.next != nullptr) connection.next->previous = connection.previous;
        load_ended = memory_to_give_back();
    }
    connection.socket = platform::net::Socket{};
    if (load_ended) platform::memory::give_back_free_memory();
}

// Whether the connection that has just ended (under threads_mutex_) ends a
// load, after which the allocator gives back the memory the load left
// free: the last open one has ended, and either a second has passed since
// memory was last given back or many connections have ended since. So
// scans one at a time give it back at most once a second, and a burst that
// ends is never left holding its memory.
bool HttpServer::memory_to_give_back() {
    ++ended_since_given_back_;
    if (connections_ != nullptr) return false;
    const Clock::time_point now = Clock::now();
    if (ended_since_given_back_ < 64 && now - given_back_at_ < std::chrono::seconds(1)) return false;
    given_back_at_ = now;
    ended_since_given_back_ = 0;
    return true;
}

}  // namespace quorvin::receiver
