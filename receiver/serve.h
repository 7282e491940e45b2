// One connection's request, read, handled and answered: the protocol side of
// the server, over a Stream. It knows nothing of threads or sockets; the
// server calls it on each connection's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The bounds on one connection, in bytes and in time.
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

// Has a request that reaches the handler (GET, HEAD and POST, in any letter
// case) handled: returns true with `response` set, or false when it is not to
// be answered at all (the server is stopping). A failure it throws is
// answered 500 with the failure's message.
using Handle = std::function<bool(const RequestInfo&, ResponseInfo&)>;

// Serves the one request of a connection on `stream`, within `limits`: reads
// it, refuses it or has it handled, writes the answer, half-closes and drains
// (RFC 9112 section 9.6). Returns when the connection may be closed; closing
// it is the caller's. Throws only what memory allocation throws.
void serve_connection(Stream& stream, const ConnectionLimits& limits, const Handle& handle);

}  // namespace quorvin::receiver
