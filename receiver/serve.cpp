#include "receiver/serve.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "common/error.h"
#include "receiver/browser_requests.h"
#include "receiver/response.h"
#include "receiver/senders.h"

namespace quorvin::receiver {

namespace {

using Clock = Stream::Clock;
using std::chrono::milliseconds;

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

// Whether a request whose head has been read is served; one that only a
// browser sends, or sent to a name that is not the PC's, gets the 403. A
// sender from outside the local network never comes this far:
// serve_connection() refuses it by its address before reading anything.
bool admitted(const Request& head, const ConnectionLimits& limits) {
    return serves_headers(head.headers, limits.own_host_names);
}

// Reads the pieces of one request: the whole request must arrive within the
// request time, each piece within the idle time, so that a sender that
// trickles bytes cannot hold its connection, its thread and its buffer for
// long.
class RequestPieces {
public:
    RequestPieces(Stream& stream, const ConnectionLimits& limits)
        : stream_(stream),
          idle_(milliseconds(limits.idle_timeout_ms)),
          first_by_(stream.now() + milliseconds(limits.first_bytes_timeout_ms)),
          give_up_(stream.now() + milliseconds(limits.request_timeout_ms)) {}

    // The next piece; empty when the sender was silent too long, the request
    // time is up, the sender has gone, or the server ended the connection.
    std::string_view next() {
        const Clock::time_point now = stream_.now();
        if (now >= give_up_) return {};
        Clock::time_point deadline = std::min(now + idle_, give_up_);
        if (!started_) deadline = std::min(deadline, first_by_);
        const std::ptrdiff_t count = stream_.read(chunk_.data(), chunk_.size(), deadline);
        if (count <= 0) return {};
        started_ = true;
        return {chunk_.data(), static_cast<std::size_t>(count)};
    }

private:
    Stream& stream_;
    Clock::duration idle_;
    Clock::time_point first_by_;
    Clock::time_point give_up_;
    bool started_ = false;  // a first piece has come
    std::array<char, 4096> chunk_;
};

// Writes `answer` and closes the sending side, so that the sender reads the
// end of the answer; false when the connection failed.
bool send_answer(Stream& stream, std::string_view answer) {
    if (!stream.write_all(answer)) return false;
    stream.shutdown_send();
    return true;
}

// Sends the answer to a request the reader refused; false for one that gets
// none.
bool send_refusal(Stream& stream, ReadStatus status) {
    const std::string answer = refusal(status);
    return !answer.empty() && send_answer(stream, answer);
}

// The 500 for the failure being handled, with its message; a failure of
// another kind is thrown on.
std::string failure_answer(bool head) {
    try {
        throw;
    } catch (const Error& failure) {
        return failure_response(failure.message(), head);
    } catch (const std::exception& failure) {
        return failure_response(from_utf8(failure.what()), head);
    }
}

// Reads one request, has it refused or handled, and sends the answer;
// returns whether an answer was sent, false when the connection is to be
// closed without one.
bool read_and_answer(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
                     const RunHandler& run_handler) {
    RequestPieces pieces(stream, limits);

    // The head, read again from its start only when that can change the
    // outcome, as the head watch tells from each piece alone: when a piece
    // brings a line break (only a new line can end the head); an unended line
    // that makes the request line or the header block longer than its limit
    // is refused at once, as read_head() refuses it (fuzz_serve checks that
    // every cut gets the answer of the whole). A sender that trickles a byte
    // at a time does not make every byte cost a parse of all the bytes
    // before it.
    HeadWatch watch(limits.request);
    Request request;
    std::string head;
    std::size_t head_size = 0;
    ReadStatus status = ReadStatus::partial;
    while (status == ReadStatus::partial) {
        const std::string_view piece = pieces.next();
        if (piece.empty()) return false;
        head += piece;
        status = watch.take(piece);
        if (status == ReadStatus::complete) status = read_head(head, request, head_size, limits.request);
    }
    if (status != ReadStatus::complete) return send_refusal(stream, status);

    // Refused once its head is read, so that the sender takes the refusal as
    // the answer to what it sent; its body is neither asked for nor kept.
    if (!admitted(request, limits)) return send_answer(stream, status_response("403 Forbidden"));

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
        if (!stream.write_all(continue_response())) return false;
    }
    BodyReader body(request, limits.request);
    std::size_t used = 0;
    status = body.read(rest, used, content);
    while (status == ReadStatus::partial) {
        const std::string_view piece = pieces.next();
        if (piece.empty()) return false;
        status = body.read(piece, used, content);
    }
    if (status != ReadStatus::complete) return send_refusal(stream, status);

    bool head_method = false;
    if (!reaches_handler(request.method, head_method)) {
        return send_answer(stream, ok_response(std::nullopt, false));
    }
    const RequestInfo info{request.method, request_parameters(request)};
    request = Request{};

    // The handler and its answer in one piece on the handler's thread, which
    // writes what the connection takes at once and never waits for room;
    // the rest, if any, is written here. While other scans wait there, the
    // whole answer is written here: this thread is woken anyway, and the
    // handler's thread, which applies every scan alone, goes on to the next
    // at once (at 64 senders, about a third more scans a second).
    std::string answer;
    std::size_t sent = 0;
    const HandlerWork apply = [&](bool others_waiting) {
        try {
            ResponseInfo response;
            handler(info, response);
            answer = ok_response(response.content_text, head_method);
        } catch (...) {
            answer = failure_answer(head_method);
        }
        if (others_waiting) return;
        sent = stream.write_now(answer);
        if (sent == answer.size()) stream.shutdown_send();
    };
    try {
        if (!run_handler) {
            apply(false);
        } else if (!run_handler(apply)) {
            return false;
        }
    } catch (...) {
        // The work never ran (its hand-over failed), or failed before it
        // wrote anything: answered here.
        return send_answer(stream, failure_answer(head_method));
    }
    return sent == answer.size() || send_answer(stream, std::string_view(answer).substr(sent));
}

// After the answer the sending side is closed first and what the sender
// still sends is read and thrown away until it closes too (RFC 9112 section
// 9.6): closing with unread bytes would reset the connection, and a reset
// can make the peer drop the answer unread (a sender that writes its whole
// body before it reads does). The reads are bounded in time.
void drain(Stream& stream, const ConnectionLimits& limits, int limit_ms) {
    const Clock::time_point give_up = stream.now() + milliseconds(limit_ms);
    std::array<char, 4096> discard;
    for (;;) {
        const Clock::time_point now = stream.now();
        if (now >= give_up) return;
        const Clock::time_point deadline = std::min(now + milliseconds(limits.drain_quiet_ms), give_up);
        if (stream.read(discard.data(), discard.size(), deadline) <= 0) return;
    }
}

}  // namespace

ConnectionLimits limits_without_successor(const ConnectionLimits& normal) {
    ConnectionLimits limits = normal;
    limits.first_bytes_timeout_ms = std::min(normal.first_bytes_timeout_ms, 5);
    limits.idle_timeout_ms = std::min(normal.idle_timeout_ms, 1'000);
    limits.request_timeout_ms = std::min(normal.request_timeout_ms, 2'000);
    limits.drain_quiet_ms = std::min(normal.drain_quiet_ms, 1'000);
    limits.drain_limit_ms = std::min(normal.drain_limit_ms, 1'000);
    return limits;
}

std::string answer_by_address(std::optional<std::uint32_t> peer_ipv4) {
    return serves_sender(peer_ipv4) ? std::string{} : status_response("403 Forbidden");
}

void serve_connection(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
                      const RunHandler& run_handler) {
    // A sender outside the local network is refused by its address alone,
    // before anything it sends is waited for: the 403 of any refused
    // request, then a short drain, so that what it sends meanwhile does not
    // reset the connection under the answer.
    const std::string refusal = answer_by_address(stream.peer_ipv4());
    const bool foreign = !refusal.empty();
    const bool answered =
        foreign ? send_answer(stream, refusal) : read_and_answer(stream, limits, handler, run_handler);
    if (answered) drain(stream, limits, foreign ? limits.foreign_drain_limit_ms : limits.drain_limit_ms);
}

}  // namespace quorvin::receiver
