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
// its exchange refuses it by its address before anything is read.
bool admitted(const Request& head, const ConnectionLimits& limits) {
    return serves_headers(head.headers, limits.own_host_names);
}

// Writes `answer` and closes the sending side, so that the sender reads the
// end of the answer; false when the connection failed.
bool send_answer(Stream& stream, std::string_view answer) {
    if (!stream.write_all(answer)) return false;
    stream.shutdown_send();
    return true;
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

// Who writes the answer to a request the handler applied. The handler's
// thread writes it as soon as the handler is done, so that the sender has
// it without waiting for the connection's reader to wake; but only what the
// connection takes at once, so that it never waits on a sender, and nothing
// while other work waits behind it there, which the write would hold up:
// the connection's reader, woken anyway, then writes it all. Returns how
// many bytes the handler's thread wrote; the reader writes the rest.
std::size_t write_where_handled(Stream& stream, std::string_view answer, bool others_waiting) {
    if (others_waiting) return 0;
    const std::size_t sent = stream.write_now(answer);
    if (sent == answer.size()) stream.shutdown_send();
    return sent;
}

}  // namespace

Exchange::Exchange(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
                   const RunHandler& run_handler)
    : stream_(stream), limits_(limits), handler_(handler), run_handler_(run_handler), head_(limits.request) {
    last_heard_ = stream.now();
    give_up_ = last_heard_ + milliseconds(limits.request_timeout_ms);
    // The 403 of any refused request, then a short drain, so that what the
    // sender sends meanwhile does not reset the connection under the answer.
    if (!serves_sender(stream.peer_ipv4())) {
        answered(send_answer(stream, status_response("403 Forbidden")), limits.foreign_drain_limit_ms);
    }
}

// Whether a read that gave `count` bytes leaves something to take: notes
// when bytes came, and closes the connection once the peer has finished
// sending or the read failed.
bool Exchange::heard(std::ptrdiff_t count) {
    if (phase_ == Phase::closed) return false;
    if (count <= 0) {
        phase_ = Phase::closed;
        return false;
    }
    last_heard_ = stream_.now();
    return true;
}

// The request must be whole within the request time, each piece within the
// idle time, so that a sender that trickles bytes cannot hold its
// connection and its buffer for long. The drain ends after its quiet time
// without bytes, or its limit.
Exchange::Clock::time_point Exchange::deadline() const {
    const int quiet_ms = phase_ == Phase::drain ? limits_.drain_quiet_ms : limits_.idle_timeout_ms;
    return std::min(last_heard_ + milliseconds(quiet_ms), give_up_);
}

void Exchange::take(const char* bytes, std::ptrdiff_t count) {
    if (!heard(count)) return;
    const std::string_view piece(bytes, static_cast<std::size_t>(count));
    switch (phase_) {
        case Phase::head:
            take_head(piece);
            break;
        case Phase::body:
            take_body(piece, content_);
            break;
        case Phase::drain:  // thrown away
        case Phase::closed:
            break;
    }
}

// The head; a request line or a header block refused before its end is
// answered as the whole would be (fuzz_serve checks that every cut gets the
// answer of the whole).
void Exchange::take_head(std::string_view piece) {
    std::size_t head_size = 0;
    const ReadStatus status = head_->take(piece, request_, head_size);
    if (status == ReadStatus::partial) return;
    if (status != ReadStatus::complete) return refuse(status);

    // Refused once its head is read, so that the sender takes the refusal as
    // the answer to what it sent; its body is neither asked for nor kept.
    if (!admitted(request_, limits_)) {
        answered(send_answer(stream_, status_response("403 Forbidden")), limits_.drain_limit_ms);
        return;
    }

    // The body, taken piece by piece: only a form body is kept, in a buffer
    // sized once from Content-Length.
    content_ = request_.has_form_body() ? &request_.body : nullptr;
    if (content_ != nullptr && request_.framing == BodyFraming::content_length) {
        content_->reserve(request_.content_length);
    }
    const std::string rest = head_->bytes().substr(head_size);
    head_.reset();
    if (request_.expects_continue && rest.empty()) {
        // RFC 9110 section 10.1.1: the sender waits for this before the body.
        if (!stream_.write_all(continue_response())) {
            phase_ = Phase::closed;
            return;
        }
    }
    body_.emplace(request_, limits_.request);
    phase_ = Phase::body;
    take_body(rest, content_);
}

// `content`: where the body's content in `piece` is to be kept; nullptr
// when it is not kept, or is there already.
void Exchange::take_body(std::string_view piece, std::string* content) {
    std::size_t used = 0;
    const ReadStatus status = body_->read(piece, used, content);
    if (status == ReadStatus::partial) return;
    if (status != ReadStatus::complete) return refuse(status);
    answer_request();
}

// A request the reader refused is answered, and drained; one that gets no
// answer is closed.
void Exchange::refuse(ReadStatus status) {
    const std::string answer = refusal(status);
    answered(!answer.empty() && send_answer(stream_, answer), limits_.drain_limit_ms);
}

void Exchange::answer_request() {
    bool head_method = false;
    if (!reaches_handler(request_.method, head_method)) {
        answered(send_answer(stream_, ok_response(std::nullopt, false)), limits_.drain_limit_ms);
        return;
    }
    const RequestInfo info{request_.method, request_parameters(request_)};
    request_ = Request{};
    body_.reset();

    std::string answer;
    std::size_t sent = 0;
    const HandlerWork apply = [&](bool others_waiting) {
        try {
            ResponseInfo response;
            handler_(info, response);
            answer = ok_response(response.content_text, head_method);
        } catch (...) {
            answer = failure_answer(head_method);
        }
        sent = write_where_handled(stream_, answer, others_waiting);
    };
    try {
        if (!run_handler_) {
            apply(false);
        } else if (!run_handler_(apply)) {
            phase_ = Phase::closed;
            return;
        }
    } catch (...) {
        // The work never ran (its hand-over failed), or failed before it
        // wrote anything: answered here.
        answered(send_answer(stream_, failure_answer(head_method)), limits_.drain_limit_ms);
        return;
    }
    answered(sent == answer.size() || send_answer(stream_, std::string_view(answer).substr(sent)),
             limits_.drain_limit_ms);
}

// After the answer the sending side is closed first and what the sender
// still sends is read and thrown away until it closes too (RFC 9112 section
// 9.6): closing with unread bytes would reset the connection, and a reset
// can make the peer drop the answer unread (a sender that writes its whole
// body before it reads does). The reads are bounded in time.
void Exchange::answered(bool sent, int drain_limit_ms) {
    if (!sent) {
        phase_ = Phase::closed;
        return;
    }
    phase_ = Phase::drain;
    last_heard_ = stream_.now();
    give_up_ = last_heard_ + milliseconds(drain_limit_ms);
}

void Exchange::serve_to_end() {
    std::array<char, 4096> chunk;
    while (open()) {
        if (const std::size_t left = content_left(); left > chunk.size()) {
            read_content(left);
        } else {
            take(chunk.data(), stream_.read(chunk.data(), chunk.size(), deadline()));
        }
    }
}

// What is still to come of a kept form body framed by its length; 0 for
// any other part of the exchange.
std::size_t Exchange::content_left() const {
    if (phase_ != Phase::body || content_ == nullptr || request_.framing != BodyFraming::content_length)
        return 0;
    return request_.content_length - content_->size();
}

// One read of a long body straight into its buffer, for as much as is
// still to come: one system call for what has arrived, where 4 KiB pieces
// would take one each and a copy.
void Exchange::read_content(std::size_t left) {
    const std::size_t had = content_->size();
    content_->resize(had + left);
    const std::ptrdiff_t count = stream_.read(content_->data() + had, left, deadline());
    content_->resize(had + static_cast<std::size_t>(std::max<std::ptrdiff_t>(count, 0)));
    if (heard(count))
        take_body(std::string_view(content_->data() + had, static_cast<std::size_t>(count)), nullptr);
}

void serve_connection(Stream& stream, const ConnectionLimits& limits, const CommandHandler& handler,
                      const RunHandler& run_handler) {
    Exchange(stream, limits, handler, run_handler).serve_to_end();
}

}  // namespace quorvin::receiver
