#include "receiver/http_server.h"

#include <array>
#include <chrono>

#include "common/error.h"
#include "platform/thread.h"
#include "receiver/fetch_metadata.h"
#include "receiver/parameters.h"
#include "receiver/response.h"
#include "receiver/senders.h"

namespace quorvin::receiver {

struct HttpServer::Connection {
    platform::net::Socket socket;
};

// The accepting that the thread serving a connection owes to a new thread.
// start() is tried at each point where the thread might otherwise keep
// connections waiting: at once when more are already waiting, before it
// waits for request bytes that have not come, before it sleeps waiting for
// the main thread, and after its answer. Once a new thread has taken over
// (or the server is stopping), later calls do nothing.
class HttpServer::Successor {
public:
    explicit Successor(HttpServer& server) : server_(server) {}
    void start() {
        if (!started_) started_ = server_.start_thread();
    }
    bool started() const { return started_; }

private:
    HttpServer& server_;
    bool started_ = false;
};

HttpServer::~HttpServer() {
    set_active(false);
}

std::uint16_t HttpServer::port() const {
    return listener_ ? listener_->port() : 0;
}

void HttpServer::set_active(bool active) {
    if (active == this->active()) return;
    if (active) {
        // Each step may throw; whatever was done is undone, so a failed start
        // leaves the server inactive.
        auto library = std::make_unique<platform::net::SocketLibrary>();
        listener_ = std::make_unique<platform::net::Listener>(settings.DefaultPort, settings.ListenQueue);
        socket_library_ = std::move(library);
        hand_off_.resume();
        int started = 0;
        for (int i = 0; i < settings.accepting_threads || started == 0; ++i) {
            if (start_thread()) {
                ++started;
            } else if (started == 0) {
                set_active(false);
                throw Error("OutOfResources", u"Out of system resources");
            } else {
                break;  // fewer threads waiting to accept; one is enough to serve
            }
        }
        return;
    }
    // Stop: no new connections, no more work for the main thread, and every
    // open connection ended without an answer. The main thread may be the
    // caller, so nothing here waits on it.
    listener_->interrupt();
    hand_off_.stop();
    std::unique_lock lock(threads_mutex_);
    stopping_ = true;
    for (Connection* connection : connections_) connection->socket.shutdown();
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
    for (;;) {
        accepting_.fetch_add(1, std::memory_order_relaxed);
        Connection connection{listener_->accept()};
        const int still_accepting = accepting_.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (!connection.socket.valid()) break;  // stopped
        Successor successor(*this);
        if (enlist(connection)) {
            try {
                // The successor comes at once when connections are already
                // waiting, or when half of the accepting threads are busy
                // (a burst is coming in); otherwise it waits for a moment
                // off the scan's way.
                if (still_accepting < settings.accepting_threads / 2 || listener_->connection_waiting()) {
                    successor.start();
                }
                const std::string bytes = serve(connection, successor);
                if (!bytes.empty()) answer(connection.socket, bytes, successor);
            } catch (...) {
                // Out of memory, most likely: the connection is closed without
                // an answer, and the server goes on.
            }
            forget(connection);
        }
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

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread that still owes its successor waits for bytes before it
// starts that successor: short, since other threads wait to accept too.
constexpr int short_wait_ms = 1;

// Milliseconds from now until `deadline`, at most `cap`; 0 once it has passed.
int milliseconds_until(Clock::time_point deadline, int cap) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left < cap ? static_cast<int>(left) : cap;
}

// Methods that reach the handler; every other name is answered without it.
bool reaches_handler(std::string_view method, bool& head) {
    const std::string lower = ascii_lower(method);
    head = lower == "head";
    return head || lower == "get" || lower == "post";
}

// The answer to a request the reader refused; empty for one that gets none.
std::string refusal(ReadStatus status) {
    switch (status) {
        case ReadStatus::uri_too_long:
            return status_response("414 URI Too Long");
        case ReadStatus::headers_too_large:
            return status_response("431 Request Header Fields Too Large");
        case ReadStatus::body_too_large:
            return status_response("413 Content Too Large");
        case ReadStatus::bad_request:
            return status_response("400 Bad Request");
        case ReadStatus::not_implemented:
            return status_response("501 Not Implemented");
        case ReadStatus::no_request:
        case ReadStatus::complete:
        case ReadStatus::partial:
            break;
    }
    return {};
}

}  // namespace

// Every answer, a refusal as much as a 200, ends here. After it the sending
// side is closed first and what the sender still sends is read and thrown
// away until it closes too (RFC 9112 section 9.6): closing with unread bytes
// would reset the connection, and a reset can make the peer drop the answer
// unread (a sender that writes its whole body before it reads does). The
// reads are bounded in time, and stop() ends them at once.
void HttpServer::answer(platform::net::Socket& socket, std::string_view bytes, Successor& successor) {
    if (!socket.write_all(bytes)) return;
    // The half-close comes before a successor is started: the sender, told
    // first, closes after us, and its ports do not wait in TIME_WAIT.
    socket.shutdown_send();
    successor.start();
    const auto give_up = Clock::now() + std::chrono::milliseconds(settings.drain_limit_ms);
    std::array<char, 4096> discard;
    for (int wait; (wait = milliseconds_until(give_up, settings.drain_quiet_ms)) > 0;) {
        if (socket.read(discard.data(), discard.size(), wait) <= 0) return;
    }
}

// Reads one request, then has it handled; returns the answer, or nothing
// when the connection is to be closed without one.
std::string HttpServer::serve(Connection& connection, Successor& successor) {
    platform::net::Socket& socket = connection.socket;
    // The whole request must arrive within the request time, each piece
    // within the idle time: a sender that trickles bytes cannot hold its
    // connection, its thread and its buffer for long.
    const auto give_up = Clock::now() + std::chrono::milliseconds(settings.request_timeout_ms);
    std::array<char, 4096> chunk;
    auto read_some = [&]() -> std::string_view {
        std::ptrdiff_t count = -1;
        if (!successor.started()) {
            // What arrives within a moment (a sender's request usually comes
            // right behind its connection); before a longer wait, the
            // accepting goes to a successor.
            count = socket.read(chunk.data(), chunk.size(), short_wait_ms);
            if (count < 0) successor.start();
        }
        if (count < 0) {
            const int wait = milliseconds_until(give_up, settings.idle_timeout_ms);
            if (wait > 0) count = socket.read(chunk.data(), chunk.size(), wait);
        }
        return count > 0 ? std::string_view(chunk.data(), static_cast<std::size_t>(count))
                         : std::string_view{};
    };

    // The head, read again from its start only when the watch says a piece
    // may have ended it; a line past its limit is refused as it arrives.
    HeadWatch watch(settings.limits);
    Request request;
    std::string head;
    std::size_t head_size = 0;
    ReadStatus status = ReadStatus::partial;
    while (status == ReadStatus::partial) {
        const std::string_view piece = read_some();
        if (piece.empty()) return {};  // silent too long, too slow, gone, or stopped
        head += piece;
        status = watch.take(piece);
        if (status == ReadStatus::complete) status = read_head(head, request, head_size, settings.limits);
    }
    if (status != ReadStatus::complete) return refusal(status);

    // A sender from outside the local network, or a browser sending for a
    // page of another origin, is refused once its head is read, so that it
    // takes the refusal as the answer to what it sent; its body is neither
    // asked for nor kept.
    if (!serves_fetch_site(request.headers) || !serves_sender(socket.peer_ipv4())) {
        return status_response("403 Forbidden");
    }

    // The body, taken piece by piece: only a form body is kept, in a buffer
    // sized once from Content-Length.
    std::string* content = request.has_form_body() ? &request.body : nullptr;
    if (content != nullptr && request.framing == BodyFraming::content_length) {
        content->reserve(request.content_length);
    }
    const std::string rest = head.substr(head_size);
    head = std::string{};
    if (request.expects_continue && rest.empty()) {
        // RFC 9110 section 10.1.1: the sender waits for this before the body.
        if (!socket.write_all(continue_response())) return {};
    }
    BodyReader body(request, settings.limits);
    std::size_t used = 0;
    status = body.read(rest, used, content);
    while (status == ReadStatus::partial) {
        const std::string_view piece = read_some();
        if (piece.empty()) return {};
        status = body.read(piece, used, content);
    }
    if (status != ReadStatus::complete) return refusal(status);

    bool head_method = false;
    if (!reaches_handler(request.method, head_method)) return ok_response(std::nullopt, false);
    const RequestInfo info{request.method, request_parameters(request)};
    request = Request{};
    ResponseInfo response;
    try {
        // A wait for the main thread that goes on past the hand-off's short
        // spin (work queued ahead, or a busy main thread) can last: the
        // accepting goes on first. An answer that comes within the spin
        // leaves the successor for after it, off the scan's way.
        const bool ran = hand_off_.run([&] { settings.OnCommandGet(info, response); },
                                       [&]() noexcept { successor.start(); });
        if (!ran) return {};  // stopping
        return ok_response(response.content_text, head_method);
    } catch (const Error& failure) {
        return failure_response(failure.message(), head_method);
    } catch (const std::exception& failure) {
        return failure_response(from_utf8(failure.what()), head_method);
    }
}

}  // namespace quorvin::receiver
