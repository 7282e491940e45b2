#include "receiver/request.h"

#include <charconv>
#include <optional>

namespace quorvin::receiver {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A line without its break (LF, or CR LF).
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Calls `each` with every element of the comma-separated lists in all
// headers named `name` (RFC 9110 section 5.6.1), blanks trimmed, empty
// elements skipped.
template <class Each>
void for_each_element(const std::vector<Header>& headers, std::string_view name, Each&& each) {
    for (const Header& header : headers) {
        if (!same_letters(header.name, name)) continue;
        std::string_view list = header.value;
        for (;;) {
            const std::size_t comma = list.find(',');
            const std::string_view element = trim_blanks(list.substr(0, comma));
            if (!element.empty()) each(element);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
}

// HTTP/1.1 or a later minor or major version (RFC 9112 section 2.3).
bool at_least_http_1_1(std::string_view version) {
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.') return false;
    const char major = version[5], minor = version[7];
    if (major < '0' || major > '9' || minor < '0' || minor > '9') return false;
    return major > '1' || (major == '1' && minor >= '1');
}

// The body's framing from the headers, or the refusal they call for.
ReadStatus read_framing(Request& request, const Limits& limits) {
    bool has_coding = false;
    std::size_t codings = 0;
    bool chunked_only = true;
    for (const Header& header : request.headers) {
        if (same_letters(header.name, "Transfer-Encoding")) has_coding = true;
    }
    if (has_coding) {
        // Transfer-Encoding overrides Content-Length (RFC 9112 section 6.3,
        // item 3). Only the chunked coding is understood, applied once;
        // anything else is 501 (RFC 9112 section 6.1).
        for_each_element(request.headers, "Transfer-Encoding", [&](std::string_view coding) {
            ++codings;
            if (!same_letters(coding, "chunked")) chunked_only = false;
        });
        if (codings != 1 || !chunked_only) return ReadStatus::not_implemented;
        request.framing = BodyFraming::chunked;
        return ReadStatus::complete;
    }

    // Several Content-Length values must all be the same number (RFC 9112
    // section 6.3, item 5).
    std::optional<std::size_t> length;
    bool bad = false, too_large = false;
    for_each_element(request.headers, "Content-Length", [&](std::string_view text) {
        std::size_t value = 0;
        const auto [stop, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (failure == std::errc::result_out_of_range && stop == text.data() + text.size()) {
            too_large = true;
            return;
        }
        if (failure != std::errc{} || stop != text.data() + text.size()) {
            bad = true;
            return;
        }
        if (length && *length != value) bad = true;
        length = value;
    });
    bool named = false;
    for (const Header& header : request.headers) {
        if (same_letters(header.name, "Content-Length")) named = true;
    }
    if (bad || (named && !length && !too_large)) return ReadStatus::bad_request;
    if (too_large || (length && *length > limits.body)) return ReadStatus::body_too_large;
    if (length && *length > 0) {
        request.framing = BodyFraming::content_length;
        request.content_length = *length;
    }
    return ReadStatus::complete;
}

// A raw control character, which no part of a head may hold (RFC 9112
// section 2.2 for a bare CR, RFC 9110 section 5.5 for field values): 0x00 to
// 0x1F but HTAB, and DEL.
bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
    }
    return false;
}

struct RequestLine {
    std::string_view method, target, version;
};

// Splits a request line into method, target and version at its two single
// spaces (RFC 9112 section 3). Anything else is refused rather than read one
// way among several: a raw space inside the target (a code with blanks,
// left unescaped) would otherwise cut the target short and serve a wrong
// code as a good one; a missing part, a run of spaces, a blank at either end
// or a tab (which some readers take for a separator, section 3) leaves it
// open where the target ends. The version itself is not checked.
bool split_request_line(std::string_view line, RequestLine& parts) {
    if (line.find('\t') != std::string_view::npos) return false;
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    if (line.find(' ', second + 1) != std::string_view::npos) return false;
    parts.method = line.substr(0, first);
    parts.target = line.substr(first + 1, second - first - 1);
    parts.version = line.substr(second + 1);
    return !parts.method.empty() && !parts.target.empty() && !parts.version.empty();
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::size_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::size_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::size_t>(c - 'a' + 10);
    return static_cast<std::size_t>(c - 'A' + 10);
}

}  // namespace

MediaType media_type(std::string_view value) {
    MediaType media;
    std::size_t semicolon = value.find(';');
    media.type = ascii_lower(trim_blanks(value.substr(0, semicolon)));
    while (semicolon != std::string_view::npos) {
        value.remove_prefix(semicolon + 1);
        semicolon = value.find(';');
        const std::string_view parameter = trim_blanks(value.substr(0, semicolon));
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (ascii_lower(trim_blanks(parameter.substr(0, equals))) != "charset") continue;
        std::string_view charset = trim_blanks(parameter.substr(equals + 1));
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
            charset = charset.substr(1, charset.size() - 2);
        }
        media.charset = ascii_lower(charset);
    }
    return media;
}

const std::string* Request::header(std::string_view name) const {
    for (const Header& each : headers) {
        if (same_letters(each.name, name)) return &each.value;
    }
    return nullptr;
}

bool Request::has_form_body() const {
    const std::string* content_type = header("Content-Type");
    return content_type != nullptr && media_type(*content_type).type == "application/x-www-form-urlencoded";
}

ReadStatus read_head(std::string_view bytes, Request& request, std::size_t& head_size, const Limits& limits) {
    request = Request{};
    head_size = 0;

    // The request line.
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) {
        // Without its line break yet; refuse as soon as it cannot fit.
        return bytes.size() > limits.request_line + 1 ? ReadStatus::uri_too_long : ReadStatus::partial;
    }
    const std::string_view line = without_cr(bytes.substr(0, line_end));
    if (line.size() > limits.request_line) return ReadStatus::uri_too_long;
    if (line.find(' ') == std::string_view::npos) return ReadStatus::no_request;
    if (has_control_character(line)) return ReadStatus::bad_request;
    RequestLine parts;
    if (!split_request_line(line, parts)) return ReadStatus::bad_request;

    // The header lines, up to the empty line.
    std::size_t at = line_end + 1;
    std::size_t header_lines = 0;
    for (;;) {
        const std::size_t end = bytes.find('\n', at);
        const std::size_t block = (end == std::string_view::npos ? bytes.size() : end) - (line_end + 1);
        if (block > limits.header_block) return ReadStatus::headers_too_large;
        if (end == std::string_view::npos) return ReadStatus::partial;
        const std::string_view header_line = without_cr(bytes.substr(at, end - at));
        at = end + 1;
        if (header_line.empty()) break;
        if (++header_lines > limits.header_lines) return ReadStatus::headers_too_large;
        // A folded line would continue the header before it, a value that
        // another reader may take for a header of its own (RFC 9112 section
        // 5.2); one before the first header may hide a header from another
        // reader (section 2.2). Both are refused rather than mended.
        if (is_blank(header_line.front())) return ReadStatus::bad_request;
        if (has_control_character(header_line)) return ReadStatus::bad_request;
        const std::size_t colon = header_line.find(':');
        if (colon == std::string_view::npos) continue;  // not a header; nothing of ours depends on it
        const std::string_view name = header_line.substr(0, colon);
        // "Transfer-Encoding : chunked" is no header for some readers and
        // framing for others (RFC 9112 section 5.1).
        if (!name.empty() && is_blank(name.back())) return ReadStatus::bad_request;
        request.headers.push_back(
            {std::string(name), std::string(trim_blanks(header_line.substr(colon + 1)))});
    }

    if (const ReadStatus framing = read_framing(request, limits); framing != ReadStatus::complete) {
        return framing;
    }

    // Only now that it is whole: the request line's parts.
    request.method = std::string(parts.method);
    request.target = from_utf8(parts.target);
    request.version = std::string(parts.version);

    if (const std::string* expect = request.header("Expect")) {
        request.expects_continue = request.framing != BodyFraming::none &&
                                   same_letters(*expect, "100-continue") &&
                                   at_least_http_1_1(request.version);
    }
    head_size = at;
    return ReadStatus::complete;
}

ReadStatus HeadReader::take(std::string_view piece, Request& request, std::size_t& head_size) {
    const std::size_t line_break = piece.find('\n');
    if (request_line_end_ == std::string_view::npos && line_break != std::string_view::npos) {
        request_line_end_ = bytes_.size() + line_break;
    }
    bytes_ += piece;
    if (line_break != std::string_view::npos) return read_head(bytes_, request, head_size, limits_);
    // The same bounds as read_head() applies to the line still arriving.
    if (request_line_end_ == std::string_view::npos) {
        return bytes_.size() > limits_.request_line + 1 ? ReadStatus::uri_too_long : ReadStatus::partial;
    }
    return bytes_.size() - (request_line_end_ + 1) > limits_.header_block ? ReadStatus::headers_too_large
                                                                          : ReadStatus::partial;
}

BodyReader::BodyReader(const Request& request, const Limits& limits) : limits_(limits) {
    switch (request.framing) {
        case BodyFraming::none:
            state_ = State::done;
            break;
        case BodyFraming::content_length:
            left_ = request.content_length;
            state_ = left_ == 0 ? State::done : State::data;
            break;
        case BodyFraming::chunked:
            state_ = State::size;
            chunked_ = true;
            break;
    }
}

// The chunked coding, after RFC 9112 section 7.1:
//   chunk-size [ BWS ";" chunk-ext ] CRLF, chunk-data CRLF, ...,
//   "0" [ chunk-ext ] CRLF, trailer lines, CRLF.
// A bare LF ends a line too, as in the head. Extensions and trailer lines are
// skipped; their size is bounded.
ReadStatus BodyReader::read(std::string_view bytes, std::size_t& used, std::string* content) {
    used = 0;
    std::size_t at = 0;
    auto stop = [&](ReadStatus status) {
        used = at;
        return status;
    };
    // At the end of a chunk-size line: its data, or the trailer after the
    // last chunk.
    auto end_size_line = [&] {
        line_ = 0;
        digits_ = false;
        total_ += left_;
        state_ = left_ == 0 ? State::trailer : State::data;
    };
    while (state_ != State::done) {
        if (at == bytes.size()) return stop(ReadStatus::partial);
        if (state_ == State::data) {
            const std::size_t take = std::min(left_, bytes.size() - at);
            if (content != nullptr) content->append(bytes.substr(at, take));
            at += take;
            left_ -= take;
            if (left_ == 0) state_ = chunked_ ? State::data_cr : State::done;
            continue;
        }
        const char c = bytes[at++];
        switch (state_) {
            case State::size:
            case State::extension:
            case State::size_end:
                if (++line_ > limits_.chunk_line) return stop(ReadStatus::bad_request);
                if (state_ == State::size_end) {
                    if (c != '\n') return stop(ReadStatus::bad_request);
                    end_size_line();
                } else if (state_ == State::extension) {
                    if (c == '\n') end_size_line();
                } else if (is_hex_digit(c)) {
                    // A size that cannot fit the body limit is refused at
                    // once, long before it could overflow.
                    left_ = left_ * 16 + hex_value(c);
                    if (left_ > limits_.body - total_) return stop(ReadStatus::body_too_large);
                    digits_ = true;
                } else if (!digits_) {
                    return stop(ReadStatus::bad_request);
                } else if (c == ';' || c == ' ' || c == '\t') {
                    state_ = State::extension;
                } else if (c == '\r') {
                    state_ = State::size_end;
                } else if (c == '\n') {
                    end_size_line();
                } else {
                    return stop(ReadStatus::bad_request);
                }
                break;
            case State::data_cr:
                if (c == '\r') {
                    state_ = State::data_lf;
                } else if (c == '\n') {
                    state_ = State::size;
                } else {
                    return stop(ReadStatus::bad_request);
                }
                break;
            case State::data_lf:
                if (c != '\n') return stop(ReadStatus::bad_request);
                state_ = State::size;
                break;
            case State::trailer:
                if (++trailer_ > limits_.header_block) return stop(ReadStatus::headers_too_large);
                if (c == '\n') {
                    // An empty line (nothing, or a lone CR) ends the trailer.
                    if (line_ == 0 || (line_ == 1 && last_cr_)) {
                        state_ = State::done;
                    } else if (++trailer_lines_ > limits_.header_lines) {
                        return stop(ReadStatus::headers_too_large);
                    }
                    line_ = 0;
                } else {
                    ++line_;
                }
                last_cr_ = c == '\r';
                break;
            case State::data:
            case State::done:
                break;
        }
    }
    return stop(ReadStatus::complete);
}

ReadStatus read_request(std::string_view bytes, Request& request, const Limits& limits) {
    std::size_t head_size = 0;
    const ReadStatus head = read_head(bytes, request, head_size, limits);
    if (head != ReadStatus::complete) return head;
    BodyReader body(request, limits);
    std::size_t used = 0;
    std::string content;
    const ReadStatus status =
        body.read(bytes.substr(head_size), used, request.has_form_body() ? &content : nullptr);
    if (status != ReadStatus::complete) {
        request = Request{};
        return status;
    }
    request.body = std::move(content);
    return ReadStatus::complete;
}

}  // namespace quorvin::receiver
