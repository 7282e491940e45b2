#include "receiver/request.h"

#include <charconv>

namespace quorvin::receiver {

namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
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

}  // namespace

const std::string* Request::header(std::string_view name) const {
    for (const Header& each : headers) {
        if (same_letters(each.name, name)) return &each.value;
    }
    return nullptr;
}

ReadStatus read_request(std::string_view bytes, Request& request, const Limits& limits) {
    request = Request{};

    // The request line.
    const std::size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) {
        // Without its line break yet; refuse as soon as it cannot fit.
        return bytes.size() > limits.request_line + 1 ? ReadStatus::uri_too_long : ReadStatus::partial;
    }
    const std::string_view line = without_cr(bytes.substr(0, line_end));
    if (line.size() > limits.request_line) return ReadStatus::uri_too_long;
    const std::size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) return ReadStatus::no_request;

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
        const std::size_t colon = header_line.find(':');
        if (colon == std::string_view::npos) continue;  // not a header; nothing of ours depends on it
        request.headers.push_back(
            {std::string(trim_blanks(header_line.substr(0, colon))),
             std::string(trim_blanks(header_line.substr(colon + 1)))});
    }

    // The body.
    std::size_t body_length = 0;
    if (const std::string* length = request.header("Content-Length")) {
        const char* begin = length->data();
        const char* end = begin + length->size();
        const auto [stop, failure] = std::from_chars(begin, end, body_length);
        if (failure == std::errc::result_out_of_range) return ReadStatus::body_too_large;
        if (failure != std::errc{} || stop != end) return ReadStatus::bad_request;
        if (body_length > limits.body) return ReadStatus::body_too_large;
    }
    if (bytes.size() - at < body_length) return ReadStatus::partial;

    // Only now that it is whole: the request line's parts.
    const std::string_view rest = line.substr(first_space + 1);
    const std::size_t second_space = rest.find(' ');
    request.method = std::string(line.substr(0, first_space));
    request.target = from_utf8(rest.substr(0, second_space));
    if (second_space != std::string_view::npos) request.version = std::string(rest.substr(second_space + 1));
    request.body = std::string(bytes.substr(at, body_length));
    return ReadStatus::complete;
}

}  // namespace quorvin::receiver
