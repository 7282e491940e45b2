// The request reader: a pure function over the bytes that have arrived on a
// connection. It says whether they hold a whole request, need more, or must
// be refused, and fills the request it found.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace quorvin::receiver {

struct Header {
    std::string name;  // as sent
    std::string value;  // without surrounding blanks
};

struct Request {
    std::string method;  // as sent; matched without regard to letter case
    Text target;         // the request target (path and query)
    std::string version;  // may be empty ("GET /" names none)
    std::vector<Header> headers;
    std::string body;  // the Content-Length bytes after the header block

    // The value of the first header with this name (any letter case), or
    // nullptr.
    const std::string* header(std::string_view name) const;
};

// Bounds on what a request may take.
struct Limits {
    std::size_t request_line = 8 * 1024;   // bytes, line break excluded
    std::size_t header_block = 16 * 1024;  // bytes of the header lines after the request line
    std::size_t header_lines = 100;
    std::size_t body = 1024 * 1024;
};

enum class ReadStatus {
    complete,           // `request` holds the whole request
    partial,            // more bytes are needed
    no_request,         // the request line has no space: close without an answer
    uri_too_long,       // 414
    headers_too_large,  // 431
    body_too_large,     // 413
    bad_request,        // 400: a Content-Length that is not a number
};

// Reads `bytes`, all that has arrived so far from the start of the
// connection. Lines end at LF, with or without a CR before it. The request
// line is decoded as UTF-8 where its bytes form UTF-8, and one character per
// byte elsewhere. A body is read when a Content-Length header is present.
// `request` is reset on entry and is meaningful only when the status is
// `complete`.
ReadStatus read_request(std::string_view bytes, Request& request, const Limits& limits = {});

}  // namespace quorvin::receiver
