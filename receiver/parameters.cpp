#include "receiver/parameters.h"

#include <initializer_list>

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

// Appends the decoded `piece` to `out`.
void append_decoded(std::u16string_view piece, Text& out) {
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
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (const std::string_view each : names) {
        if (name == each) return true;
    }
    return false;
}

// windows-1252's 0x80 to 0x9F; its undefined bytes keep their own codes.
constexpr char16_t windows_1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

}  // namespace

Text decode_form_body(std::string_view bytes, std::string_view charset) {
    // The registered names and aliases, in lower case, as media_type() gives them.
    if (is_one_of(charset, {"utf-8", "utf8", "csutf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                            "x-unicode20utf8"})) {
        return from_utf8_replacing(bytes);
    }
    Text text = from_latin1(bytes);
    if (is_one_of(charset, {"windows-1252", "cp1252", "cswindows1252", "x-cp1252"})) {
        for (char16_t& c : text) {
            if (c >= 0x80 && c <= 0x9F) c = windows_1252_high[c - 0x80];
        }
    }
    // ISO-8859-1 ("iso-8859-1", "iso_8859-1", "latin1", "l1", "iso-ir-100",
    // "cp819", "ibm819", "csisolatin1", ...), US-ASCII ("us-ascii", "ascii",
    // "us", "iso646-us", "ansi_x3.4-1968", "cp367", "csascii", ...), any other
    // charset, and none: one character per byte.
    return text;
}

Text decode_component(std::u16string_view piece) {
    Text out;
    out.reserve(piece.size());
    append_decoded(piece, out);
    return out;
}

ParameterList::ParameterList(const std::vector<Text>& entries) {
    for (const Text& entry : entries) {
        text_ += entry;
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
}

std::u16string_view ParameterList::operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(text_).substr(begin, ends_[index] - begin);
}

std::vector<Text> ParameterList::texts() const {
    std::vector<Text> entries;
    entries.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) entries.emplace_back((*this)[i]);
    return entries;
}

ParameterList split_parameters(std::u16string_view source) {
    // Sized once: decoding never makes a piece longer, and the entries are
    // counted first, so neither part grows by doubling.
    ParameterList list;
    std::size_t count = 0;
    for (const char16_t c : source) count += c == u'&';
    list.ends_.reserve(count + 1);
    list.text_.reserve(source.size() - count);
    std::size_t start = 0;
    while (start < source.size()) {
        const std::size_t amp = source.find(u'&', start);
        const std::size_t end = amp == std::u16string_view::npos ? source.size() : amp;
        append_decoded(source.substr(start, end - start), list.text_);
        list.ends_.push_back(static_cast<std::uint32_t>(list.text_.size()));
        if (amp == std::u16string_view::npos) break;
        start = amp + 1;
    }
    return list;
}

ParameterList request_parameters(const Request& request) {
    const std::u16string_view target = request.target;
    const std::size_t question = target.find(u'?');
    const std::u16string_view query =
        question == std::u16string_view::npos ? std::u16string_view{} : target.substr(question + 1);

    Text source;
    if (const std::string* content_type = request.header("Content-Type")) {
        const MediaType media = media_type(*content_type);
        // An empty body adds nothing, not even an empty first entry.
        if (media.type == "application/x-www-form-urlencoded" && !request.body.empty()) {
            source = decode_form_body(request.body, media.charset);
            if (!query.empty()) source.push_back(u'&');
        }
    }
    source += query;
    return split_parameters(source);
}

}  // namespace quorvin::receiver
