// One connection's request, read, handled and answered, and the connection
// drained after: the protocol side of the server, over a Stream. It knows
// nothing of threads or sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "receiver/parameters.h"
#include "receiver/request.h"
#include "receiver/stream.h"

namespace quorvin::receiver {

// What the handler learns of a request.
struct RequestInfo {
    std::string method;
    ParameterList params;  // the parameter list, in order
};

// What the handler may set: the body, or nothing.
struct ResponseInfo {
    std::optional<Text> content_text;
};

using CommandHandler = std::function<void(const RequestInfo&, ResponseInfo&)>;

// The bounds on one connection, in bytes and in time, and the names it may
// be sent to.
struct ConnectionLimits {
    Limits request;
    // While a request is read: a connection silent idle_timeout_ms (from its
    // start, or between pieces), or whose request is not whole
    // request_timeout_ms after serving began, is closed without an answer.
    int idle_timeout_ms = 10'000;
    int request_timeout_ms = 15'000;
    // After an answer: what the sender still sends is read and thrown away
    // until the sender closes, drain_quiet_ms pass with nothing arriving, or
    // drain_limit_ms pass in all.
    int drain_quiet_ms = 1'000;
    int drain_limit_ms = 10'000;
    // A sender outside the local network is known by its address before it
    // sends anything: it is refused 403 at once, and drained this long at
    // most.
    int foreign_drain_limit_ms = 1'000;
    // The PC's own names, which a request's Host may name (see
    // serves_headers()); with none, only addresses and "localhost" are
    // served.
    std::vector<std::string> own_host_names;
};

// Runs `work` on the thread where the handler must run (the server's main
// thread) and waits until it has run; returns false, without running it,
// when it is not to run at all (the server is stopping). `work` is told
// whether other work waits behind it there. What `work` throws is thrown
// here.
using HandlerWork = std::function<void(bool others_waiting)>;
using RunHandler = std::function<bool(const HandlerWork& work)>;

// One connection served as its bytes arrive, by a caller that does the
// reading: the thread of the connection, waiting in each read, or the
// waiting room, which reads only what has arrived. Reads the request,
// refuses it or has the handler applied to it (GET, HEAD and POST, in any
// letter case) through `run_handler` (on this thread when there is none),
// writes the answer, half-closes, and drains (RFC 9112 section 9.6). A
// failure the handler throws is answered 500 with its message; a request
// that `run_handler` does not run is left unanswered. The stream and both
// functions must outlive the exchange. Throws only what
// memory allocation throws.
class Exchange {
public:
    using Clock = Stream::Clock;

    // A sender outside the local network is refused here, by its address
    // alone, before anything it sends is waited for.
    Exchange(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
             const RunHandler& run_handler = {});

    // Whether it waits for more bytes (its request's, or the drain's); false
    // once the connection may be closed. Closing it is the caller's.
    bool open() const { return phase_ != Phase::closed; }

    // Until when it waits for the next bytes: a connection that sends none
    // by then is done with, unanswered if it had no answer.
    Clock::time_point deadline() const;

    // What one read of the connection gave: `count` bytes at `bytes`, 0 once
    // the peer has finished sending, -1 for a time-out or a failure.
    void take(const char* bytes, std::ptrdiff_t count);

    // Reads on this thread, waiting in each read until the deadline, until
    // the connection may be closed.
    void serve_to_end();

private:
    enum class Phase { head, body, drain, closed };

    bool heard(std::ptrdiff_t count);
    void take_head(std::string_view piece);
    void take_body(std::string_view piece, std::string* content);
    std::size_t content_left() const;
    void read_content(std::size_t left);
    void refuse(ReadStatus status);
    void answer_request();
    // Closes the connection's reading part: drained for `drain_limit_ms`
    // after an answer that was sent, closed at once otherwise.
    void answered(bool sent, int drain_limit_ms);

    Stream& stream_;
    const ConnectionLimits limits_;
    const CommandHandler& handler_;
    const RunHandler& run_handler_;
    Phase phase_ = Phase::head;
    Clock::time_point last_heard_;  // when serving began, or the last bytes came
    Clock::time_point give_up_;     // the end of the request's time, or of the drain's
    std::optional<HeadReader> head_;
    Request request_;
    std::optional<BodyReader> body_;
    std::string* content_ = nullptr;  // where the body is kept, if it is
};

// Serves the one request of a connection on `stream`, on this thread, as an
// Exchange does with serve_to_end().
void serve_connection(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
                      const RunHandler& run_handler = {});

}  // namespace quorvin::receiver
