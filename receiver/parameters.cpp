#include "receiver/parameters.h"

namespace quorvin::receiver {

namespace {

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The value of `count` hexadecimal digits at `at`, or -1 when any is missing
// or not a digit.
long hex_number(std::u16string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = hex_value(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The media type of a Content-Type value, and its charset parameter.
struct MediaType {
    std::string type;
    std::string charset;
};

MediaType parse_media_type(std::string_view value) {
    MediaType media;
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return text;
    };
    std::size_t semicolon = value.find(';');
    media.type = ascii_lower(trim(value.substr(0, semicolon)));
    while (semicolon != std::string_view::npos) {
        value.remove_prefix(semicolon + 1);
        semicolon = value.find(';');
        const std::string_view parameter = trim(value.substr(0, semicolon));
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (ascii_lower(trim(parameter.substr(0, equals))) != "charset") continue;
        std::string_view charset = trim(parameter.substr(equals + 1));
        if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
            charset = charset.substr(1, charset.size() - 2);
        }
        media.charset = ascii_lower(charset);
    }
    return media;
}

}  // namespace

Text decode_component(std::u16string_view piece) {
    Text out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        const char16_t c = piece[i];
        if (c == u'+') {
            out.push_back(u' ');
            ++i;
        } else if (c != u'%') {
            out.push_back(c);
            ++i;
        } else if (i + 1 < piece.size() && piece[i + 1] == u'u') {
            // "%uXXXX": one UTF-16 code unit; a bad one is dropped whole.
            const long value = hex_number(piece, i + 2, 4);
            if (value >= 0) out.push_back(static_cast<char16_t>(value));
            i += 6;
        } else {
            // "%XX": the character with that code, one per escaped byte.
            const long value = hex_number(piece, i + 1, 2);
            if (value >= 0) out.push_back(static_cast<char16_t>(value));
            i += 3;
        }
    }
    return out;
}

std::vector<Text> split_parameters(std::u16string_view source) {
    std::vector<Text> entries;
    std::size_t start = 0;
    while (start < source.size()) {
        const std::size_t amp = source.find(u'&', start);
        const std::size_t end = amp == std::u16string_view::npos ? source.size() : amp;
        entries.push_back(decode_component(source.substr(start, end - start)));
        if (amp == std::u16string_view::npos) break;
        start = amp + 1;
    }
    return entries;
}

std::vector<Text> request_parameters(const Request& request) {
    const std::u16string_view target = request.target;
    const std::size_t question = target.find(u'?');
    const std::u16string_view query =
        question == std::u16string_view::npos ? std::u16string_view{} : target.substr(question + 1);

    Text source;
    if (const std::string* content_type = request.header("Content-Type")) {
        const MediaType media = parse_media_type(*content_type);
        // An empty body adds nothing, not even an empty first entry.
        if (media.type == "application/x-www-form-urlencoded" && !request.body.empty()) {
            source = media.charset == "utf-8" ? from_utf8(request.body) : from_latin1(request.body);
            if (!query.empty()) source.push_back(u'&');
        }
    }
    source += query;
    return split_parameters(source);
}

}  // namespace quorvin::receiver
