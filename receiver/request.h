// The request reader: pure functions over the bytes that have arrived on a
// connection. The head (request line and header block) is read from all the
// bytes since the start of the connection; the body is then read as it
// arrives, framed by Content-Length or decoded from the chunked transfer
// coding. Each says whether it holds a whole part, needs more, or must be
// refused.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace quorvin::receiver {

struct Header {
    std::string name;   // as sent
    std::string value;  // without surrounding blanks
};

// How the body of a request is delimited (RFC 9112 section 6.3).
enum class BodyFraming {
    none,            // no body
    content_length,  // `content_length` bytes
    chunked,         // the chunked transfer coding (RFC 9112 section 7.1)
};

// The media type of a Content-Type value, in lower case, and its charset
// parameter, in lower case and without quotes (empty when it names none).
struct MediaType {
    std::string type;
    std::string charset;
};
MediaType media_type(std::string_view content_type);

struct Request {
    std::string method;   // as sent; matched without regard to letter case
    Text target;          // the request target (path and query)
    std::string version;  // as sent, never empty; any text without blanks
    std::vector<Header> headers;

    BodyFraming framing = BodyFraming::none;
    std::size_t content_length = 0;  // with BodyFraming::content_length
    // "Expect: 100-continue" on an HTTP/1.1 request with a body to come: the
    // sender waits for "100 Continue" before it sends the body (RFC 9110
    // section 10.1.1). An HTTP/1.0 request's expectation is ignored.
    bool expects_continue = false;

    // The body's bytes, decoded; kept only for a form body (the only body
    // the parameter list reads), left empty otherwise.
    std::string body;

    // The value of the first header with this name (any letter case), or
    // nullptr.
    const std::string* header(std::string_view name) const;

    // Whether the body is form-encoded (media type
    // application/x-www-form-urlencoded, any letter case).
    bool has_form_body() const;
};

// Bounds on what a request may take.
struct Limits {
    std::size_t request_line = 8 * 1024;  // bytes, line break excluded
    std::size_t header_block =
        16 * 1024;                   // bytes of the header lines after the request line; also of a trailer
    std::size_t header_lines = 100;  // also of a trailer
    std::size_t body = 64 * 1024;    // bytes of content, after any chunked decoding
    std::size_t chunk_line = 1024;   // bytes of a chunk-size line, extensions included
};

enum class ReadStatus {
    complete,           // the part read is whole
    partial,            // more bytes are needed
    no_request,         // the request line has no space: close without an answer
    uri_too_long,       // 414
    headers_too_large,  // 431 (header block or trailer)
    body_too_large,     // 413
    bad_request,        // 400: a request line that is not three parts at single spaces, a Content-Length
                        // that is not a number, lengths that disagree, broken chunks
    not_implemented,    // 501: a transfer coding other than chunked
};

// Reads the head from `bytes`, all that has arrived so far from the start of
// the connection. Lines end at LF, with or without a CR before it. Strict
// framing, after RFC 9112: a raw control character (0x00 to 0x1F but HTAB,
// and 0x7F; a CR other than the one before a line's LF included) in the
// request line or a header line, a header line that begins with a blank (a
// folded line, section 5.2, or a blank before the first header, section
// 2.2), and a blank between a header's name and its colon (section 5.1) are
// `bad_request`; percent-escapes are left as they are. A request line
// with a space must split at exactly two single spaces into a method, a
// target and a version, none empty and none holding a tab, or it is
// `bad_request` as soon as it has arrived; the version may be any such
// text. The
// request line is decoded as UTF-8 where its bytes form UTF-8, and one
// character per byte elsewhere. With `complete`, `request` holds the head and
// its framing and `head_size` is the byte count of the head, blank line
// included; what follows is the body. Framing, after RFC 9112 section 6.3: a
// Transfer-Encoding header makes the body chunked and Content-Length is then
// ignored; any coding but a single "chunked" is `not_implemented`; several
// Content-Length values (headers, or a comma-separated list) must agree.
// `request` and `head_size` are reset on entry and are meaningful only with
// `complete`.
ReadStatus read_head(std::string_view bytes, Request& request, std::size_t& head_size,
                     const Limits& limits = {});

// Reads the head as its pieces arrive, keeping them, at the cost of each
// piece alone, so that a sender that trickles bytes does not make each one
// cost a parse of all the bytes before it: the head is read again from its
// start (read_head()) only when a piece brings a line break, since only a
// new line can end it; and a request line or a header block that has passed
// its limit before its line break has come is refused at once, as
// read_head() would refuse it.
class HeadReader {
public:
    explicit HeadReader(const Limits& limits = {}) : limits_(limits) {}

    // Takes the next piece, following those given before, and says what
    // read_head() says of all of them: `partial` while the head is not
    // whole, `complete` with `request` and `head_size` set as read_head()
    // sets them, or a refusal.
    ReadStatus take(std::string_view piece, Request& request, std::size_t& head_size);

    // Every byte taken so far: the head, then what followed it.
    const std::string& bytes() const { return bytes_; }

private:
    Limits limits_;
    std::string bytes_;
    std::size_t request_line_end_ = std::string_view::npos;  // where the first LF is, once it has come
};

// Reads one request's body as it arrives, after read_head() has read its
// head. Keeps only its own small state between calls.
class BodyReader {
public:
    BodyReader(const Request& request, const Limits& limits);

    // Takes the next bytes of the connection, following those given before.
    // Appends the body's content to `content` unless it is nullptr, and sets
    // `used` to how many of `bytes` belong to the body (the rest is not the
    // body's). Returns `complete` once the body has ended, `partial` while
    // it needs more, `body_too_large` as soon as its content would pass
    // `limits.body`, `bad_request` for broken chunked framing and
    // `headers_too_large` for a trailer past the header limits. `used` is
    // reset on entry.
    ReadStatus read(std::string_view bytes, std::size_t& used, std::string* content);

private:
    enum class State { size, extension, size_end, data, data_cr, data_lf, trailer, done };
    State state_ = State::done;
    Limits limits_;
    bool chunked_ = false;
    std::size_t left_ = 0;   // content bytes still to come in this chunk, or of the Content-Length body
    std::size_t total_ = 0;  // content bytes of the chunks begun so far
    std::size_t line_ = 0;   // bytes of the chunk-size or trailer line so far
    std::size_t trailer_ = 0;
    std::size_t trailer_lines_ = 0;
    bool digits_ = false;   // the chunk-size line has a digit
    bool last_cr_ = false;  // the trailer's last byte was a CR
};

// The head and then the body of one request, all in `bytes`: `complete`
// when both are whole (`request.body` holds a form body), else the first
// status that is not. For the tests and the fuzz targets; the server reads
// the parts as they arrive.
ReadStatus read_request(std::string_view bytes, Request& request, const Limits& limits = {});

}  // namespace quorvin::receiver
