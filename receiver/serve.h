// One connection's request, read, handled and answered: the protocol side of
// the server, over a Stream. It knows nothing of threads or sockets; the
// server calls it on each connection's own thread.
#pragma once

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
    // While a request is read: a connection that has sent nothing
    // first_bytes_timeout_ms after serving began, that is silent
    // idle_timeout_ms between pieces, or whose request is not whole
    // request_timeout_ms after serving began, is closed without an answer.
    int first_bytes_timeout_ms = 10'000;
    int idle_timeout_ms = 10'000;
    int request_timeout_ms = 15'000;
    // After an answer: what the sender still sends is read and thrown away
    // until the sender closes, drain_quiet_ms pass with nothing arriving, or
    // drain_limit_ms pass in all.
    int drain_quiet_ms = 1'000;
    int drain_limit_ms = 10'000;
    // A sender outside the local network is known by its address before it
    // sends anything: it is refused 403 at once, and drained this long at
    // most, so that such senders cannot hold the server's threads.
    int foreign_drain_limit_ms = 1'000;
    // The PC's own names, which a request's Host may name (see
    // serves_headers()); with none, only addresses and "localhost" are
    // served.
    std::vector<std::string> own_host_names;
};

// The limits for a connection that the system refused a thread of its own,
// served by the thread that watches the waiting connections once its
// request has begun to arrive: a second between pieces, two in all, and a
// second of drain, so that the others waiting are soon watched again; one
// still silent after a few milliseconds is closed unanswered. Sizes stay as
// in `normal`.
ConnectionLimits limits_without_successor(const ConnectionLimits& normal);

// The answer a sender gets before anything it sends is read: the 403 for
// a sender outside the local network, which is known by its address alone;
// empty for one whose request is to be read.
std::string answer_by_address(std::optional<std::uint32_t> peer_ipv4);

// Runs `work` on the thread where the handler must run (the server's main
// thread) and waits until it has run; returns false, without running it,
// when it is not to run at all (the server is stopping). `work` is told
// whether other work waits behind it there. What `work` throws is thrown
// here.
using HandlerWork = std::function<void(bool others_waiting)>;
using RunHandler = std::function<bool(const HandlerWork& work)>;

// Serves the one request of a connection on `stream`, within `limits`: reads
// it, refuses it or has `handler` applied to it, writes the answer,
// half-closes and drains (RFC 9112 section 9.6). A request that reaches the
// handler (GET, HEAD and POST, in any letter case) is applied through
// `run_handler` (here, when there is none): the handler runs, and its answer
// is written and the sending side closed, on the handler's thread, so that
// the sender has its answer as soon as the handler is done, without waiting
// for this thread to wake. That thread writes only what the connection takes
// at once (Stream::write_now), so it never waits on a sender, and nothing
// while other work waits behind it there, which the write would hold up;
// this thread writes the rest. The stream is used there only while this
// thread waits. A failure the handler throws is answered 500 with its
// message; a request that `run_handler` does not run is left unanswered.
// Returns when the connection may be closed; closing it is the caller's.
// Throws only what memory allocation throws.
void serve_connection(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
                      const RunHandler& run_handler = {});

}  // namespace quorvin::receiver
